// SPDX-License-Identifier: MIT
#include "console/console.hpp"

#include <fmt/format.h>

#include "console/terminal.hpp"

namespace veskador {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the tag at the start of `text` ("[#RRGGBB]" is 9, "[/#RRGGBB]"
// 10), or 0 when there is none. `rgb` receives the colour of an opening tag.
std::size_t tag_at(std::string_view text, bool& closing, unsigned& rgb) {
  closing = text.size() > 1 && text[1] == '/';
  const std::size_t hash = closing ? 2 : 1;
  const std::size_t length = hash + 8;
  if (text.size() < length || text[0] != '[' || text[hash] != '#' || text[length - 1] != ']') return 0;
  rgb = 0;
  for (std::size_t i = hash + 1; i < length - 1; ++i) {
    const int v = hex_value(text[i]);
    if (v < 0) return 0;
    rgb = rgb << 4 | static_cast<unsigned>(v);
  }
  return length;
}

// Length of the well-formed UTF-8 sequence of two or more bytes at the
// start of `text` (no overlong forms, surrogates or code points above
// U+10FFFF), or 0 when there is none. `code` receives its code point.
std::size_t utf8_sequence(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xBF)) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    char32_t code = 0;
    const std::size_t length = c >= 0x80 ? utf8_sequence(text, code) : 1;
    if (length > 1) {
      if (code >= 0x80 && code <= 0x9F) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
    static constexpr std::string_view named = "abtnvfr";  // 0x07 to 0x0D
    if (c >= 0x07 && c <= 0x0D) {
      out.push_back('\\');
      out.push_back(named[c - 0x07]);
    } else if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string render_tags(std::string_view message, bool colour) {
  std::string out;
  out.reserve(message.size() + 32);
  while (!message.empty()) {
    bool closing = false;
    unsigned rgb = 0;
    const std::size_t length = message.front() == '[' ? tag_at(message, closing, rgb) : 0;
    if (length == 0) {
      out.push_back(message.front());
      message.remove_prefix(1);
      continue;
    }
    if (colour) {
      out += closing ? std::string("\x1b[39m")
                     : fmt::format("\x1b[38;2;{};{};{}m", rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
    message.remove_prefix(length);
  }
  return out;
}

void console::message(std::string_view tagged) {
  write(render_tags(tagged, terminal_));
  write("\n");
}

void console::plain_line(std::string_view text) {
  write(text);
  write("\n");
}

void console::path_line(std::string_view path, std::string_view suffix) {
  // One write for the line: at a terminal, one flush.
  std::string line = terminal_ ? escape_controls(path) : std::string(path);
  line.append(suffix);
  line.push_back('\n');
  write(line);
}

void console::prompt(std::string_view text) {
  write(text);
  flush();
}

void console::flush() { std::fflush(out_); }

void console::write(std::string_view text) {
  if (!text.empty()) write_text(out_, text);  // an empty view may have no data to point at
}

}  // namespace veskador
