// SPDX-License-Identifier: MIT
#include "scan/path_strings.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace veskador {
namespace {

// A handle is a block number in the top bits and an offset in the low 20.
constexpr unsigned offset_bits = 20;
constexpr std::size_t block_size = std::size_t{1} << offset_bits;
constexpr std::size_t max_blocks = std::size_t{1} << (32 - offset_bits);

// A length is written before its string, 7 bits a character, low bits
// first; the high bit of a character says that another follows.
constexpr std::size_t length_units(std::size_t length) {
  std::size_t units = 1;
  while (length >>= 7) ++units;
  return units;
}

}  // namespace

std::uint32_t path_strings::add(string_view text) {
  const std::size_t needed = length_units(text.size()) + text.size();
  // A new block when the last one lacks room, or is a string's own block
  // (only a block's first 2^20 characters can be named by a handle).
  if (blocks_.empty() || blocks_.back().size() >= block_size ||
      blocks_.back().capacity() - blocks_.back().size() < needed) {
    if (blocks_.size() == max_blocks) throw std::length_error("path_strings is full");
    block fresh;
    fresh.reserve(std::max(block_size, needed));
    blocks_.push_back(std::move(fresh));
  }
  block& last = blocks_.back();
  const std::size_t offset = last.size();
  std::size_t length = text.size();
  do {
    const auto low = static_cast<char_type>(length & 0x7f);
    length >>= 7;
    last.push_back(static_cast<char_type>(length != 0 ? low | 0x80 : low));
  } while (length != 0);
  last.insert(last.end(), text.begin(), text.end());
  return static_cast<std::uint32_t>(((blocks_.size() - 1) << offset_bits) | offset);
}

path_strings::string_view path_strings::at(std::uint32_t handle) const {
  const block& stored = blocks_[handle >> offset_bits];
  std::size_t at = handle & (block_size - 1);
  std::size_t length = 0;
  unsigned shift = 0;
  while (true) {
    const auto unit = static_cast<std::size_t>(static_cast<std::make_unsigned_t<char_type>>(stored[at++]));
    length |= (unit & 0x7f) << shift;
    if ((unit & 0x80) == 0) break;
    shift += 7;
  }
  return string_view(stored.data() + at, length);
}

}  // namespace veskador
