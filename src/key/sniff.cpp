// SPDX-License-Identifier: MIT
#include "key/sniff.hpp"

#include <algorithm>

namespace veskador {
namespace {

// A '?' in a signature stands for any byte. A head too short fails first, keeping the indexing in
// range: 4 bytes at offset 8 need 12.
bool matches(std::span<const std::uint8_t> head, const format_signature& sig) {
  if (head.size() < sig.offset + sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    const char want = sig.bytes[i];
    // Where char is signed, a signature byte of 0x80 or above would be negative without the cast
    // and never equal the head's.
    if (want != '?' && head[sig.offset + i] != static_cast<std::uint8_t>(want)) return false;
  }
  return true;
}

// The first row whose signature and check `head` passes; a row without
// signatures (they come last) by its check alone.
image_format sniff_in(std::span<const std::uint8_t> head, std::span<const format_row> rows) {
  for (const format_row& row : rows) {
    // Called without a null test, so a row without signatures must have a check.
    if (row.signatures.empty() && row.plausible(head)) return row.format;
    for (const format_signature& sig : row.signatures) {
      if (!matches(head, sig)) continue;
      if (row.plausible != nullptr && !row.plausible(head)) continue;
      return row.format;
    }
  }
  return image_format::none;
}

}  // namespace

std::size_t sniff_bytes(std::span<const std::uint8_t> head) {
  // The min keeps first() within a short head; the result is still at least sniff_size.
  return std::max(sniff_size, tiff_marks_extent(head.first(std::min(head.size(), sniff_size))));
}

image_format sniff_format(std::span<const std::uint8_t> head) { return sniff_format(head, format_table()); }

image_format sniff_format(std::span<const std::uint8_t> head, std::span<const format_row> rows) {
  const image_format format = sniff_in(head.first(std::min(head.size(), sniff_size)), rows);
  // At sniff_size bytes or fewer, a second pass would see the same bytes.
  if (format != image_format::tiff || head.size() <= sniff_size) return format;
  return sniff_in(head.first(std::min(head.size(), sniff_bytes(head))), rows);
}

}  // namespace veskador
