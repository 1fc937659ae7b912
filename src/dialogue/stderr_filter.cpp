// SPDX-License-Identifier: MIT
#include "dialogue/stderr_filter.hpp"

namespace veskador {
namespace {

enum class diagnostic { none, libjxl, other };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Whether `text` is something printf could have written for `format`, where
// %d stands for a decimal number with an optional minus sign, %u for one
// without, %s for any text and %w for a name (C identifier characters, as
// __func__ gives).
bool matches(std::string_view text, std::string_view format) {
  while (!format.empty()) {
    if (format.size() < 2 || format[0] != '%') {
      if (text.empty() || text[0] != format[0]) return false;
      text.remove_prefix(1);
      format.remove_prefix(1);
      continue;
    }
    const char kind = format[1];
    format.remove_prefix(2);
    if (kind == 's') {
      for (std::size_t rest = 0; rest <= text.size(); ++rest) {
        if (matches(text.substr(rest), format)) return true;
      }
      return false;
    }
    std::size_t length = kind == 'd' && !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t start = length;
    while (length < text.size() && (kind == 'w' ? is_word(text[length]) : is_digit(text[length]))) ++length;
    if (length == start) return false;
    text.remove_prefix(length);
  }
  return text.empty();
}

// dav1d 1.0's dav1d_log calls for a stream it cannot parse or a frame it
// cannot hold, and its input checks (an empty buffer from a damaged file
// reaches dav1d_send_data), not its own inconsistencies ("Picture already
// allocated!"); then libde265 1.0's checks of a sequence parameter set. All
// as their sources write them.
constexpr std::string_view other_formats[] = {
    "Error parsing sequence header",
    "Error parsing frame header",
    "Error parsing OBU data",
    "Overrun in OBU bit buffer",
    "Overrun in OBU bit buffer into next OBU",
    "Frame size %dx%d exceeds limit %u",
    "Malformed ITU-T T.35 metadata message format",
    "Unknown Metadata OBU type %d",
    "Unknown OBU type %d of size %u",
    "Compiled without support for %d-bit decoding",
    "Failed to wrap picture: %s",
    "Input validation check '%s' failed in dav1d_%w!",
    "SPS error: transform hierarchy depth (inter) > CTB size - min TB size",
    "SPS error: transform hierarchy depth (intra) > CTB size - min TB size",
    "SPS error: CB alignment",
    "SPS error: TB > CB",
    "SPS error: TB_max > 32 or CTB",
    "SPS error: bitdepth Y not in [8;16]",
    "SPS error: bitdepth C not in [8;16]",
};

// Whether `path` is a source file of libjxl: a ".cc" or ".h" file in its
// lib/jxl/ or lib/threads/ folder, the path as __FILE__ gives it ("./lib/jxl/
// ..." in Debian's build, absolute in others).
bool is_libjxl_source(std::string_view path) {
  if (path.empty() || path.find_first_of(" \t") != std::string_view::npos) return false;
  if (!path.ends_with(".cc") && !path.ends_with(".h")) return false;
  for (std::string_view folder : {"lib/jxl/", "lib/threads/", "lib\\jxl\\", "lib\\threads\\"}) {
    for (std::size_t at = path.find(folder); at != std::string_view::npos; at = path.find(folder, at + 1)) {
      if (at == 0 || path[at - 1] == '/' || path[at - 1] == '\\') return true;
    }
  }
  return false;
}

// The failed checks libjxl writes just before it aborts.
bool is_libjxl_abort(std::string_view text) {
  for (std::string_view check : {"JXL_ABORT:", "JXL_ASSERT:", "JXL_DASSERT:", "JXL_CHECK:"}) {
    if (text.starts_with(check)) return true;
  }
  return false;
}

diagnostic classify(std::string_view line) {
  // libjxl's JXL_DEBUG, JXL_FAILURE, JXL_RETURN_IF_ERROR and its decoder's
  // API errors: "%s:%d: " with __FILE__ and __LINE__, then the text.
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < line.size() && is_digit(line[end])) ++end;
    if (end == colon + 1 || line.substr(end, 2) != ": " || !is_libjxl_source(line.substr(0, colon))) continue;
    return is_libjxl_abort(line.substr(end + 2)) ? diagnostic::none : diagnostic::libjxl;
  }
  for (std::string_view format : other_formats) {
    if (matches(line, format)) return diagnostic::other;
  }
  return diagnostic::none;
}

}  // namespace

bool is_library_diagnostic(std::string_view line) { return classify(line) != diagnostic::none; }

std::string stderr_filter::pass(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const bool whole = end != std::string_view::npos;
    const std::string_view piece = bytes.substr(0, whole ? end + 1 : bytes.size());
    bytes.remove_prefix(piece.size());
    if (passing_) {
      out += piece;
      passing_ = !whole;
      continue;
    }
    held_ += piece;
    if (!whole) {
      if (held_.size() > max_held) {
        out += held_;
        held_.clear();
        passing_ = true;
        after_libjxl_ = false;
      }
      continue;
    }
    std::string_view line(held_);
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a Windows text-mode stream
    const diagnostic kind = line.empty() && after_libjxl_ ? diagnostic::other : classify(line);
    after_libjxl_ = kind == diagnostic::libjxl;
    if (kind == diagnostic::none) out += held_;
    held_.clear();
  }
  return out;
}

std::string stderr_filter::finish() {
  std::string out;
  out.swap(held_);
  passing_ = false;
  after_libjxl_ = false;
  return out;
}

}  // namespace veskador
