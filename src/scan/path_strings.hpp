// SPDX-License-Identifier: MIT
// path_strings: many strings of path characters (file names, folder paths)
// stored back to back in large blocks, each named by a 32-bit handle.
//
// A std::filesystem::path costs a 32-byte object and, for anything longer
// than a few characters, an allocation with its own header; here a name
// costs its characters and one to three for its length. Blocks are 2^20
// characters (a longer string gets a block of its own), allocated as
// needed in pages of their own (page_allocator) and touched only as far as
// they are filled; strings never move.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/page_allocator.hpp"

namespace veskador {

class path_strings {
 public:
  using char_type = std::filesystem::path::value_type;
  using string_view = std::basic_string_view<char_type>;

  // Stores a copy of `text` and returns its handle. Throws std::bad_alloc
  // when memory runs out, or std::length_error past 4,096 blocks (4 Gi
  // characters or more).
  std::uint32_t add(string_view text);

  // The string stored under `handle`, a handle that add returned; valid as
  // long as this object.
  string_view at(std::uint32_t handle) const;

 private:
  using block = std::vector<char_type, page_allocator<char_type>>;
  std::vector<block> blocks_;
};

}  // namespace veskador
