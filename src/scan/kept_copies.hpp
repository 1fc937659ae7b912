// SPDX-License-Identifier: MIT
// kept_copies: for each picture of a scan, by its number in picture_numbers,
// the copy that remains: its path, and its identity when its key was taken.
//
// A copy's path is held as its folder's number (folder_names) and its name
// (path_strings): some 40 bytes and the name per picture, where a path
// object and a node of a hash map cost several times that. Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>

#include "files/input_file.hpp"
#include "scan/folder_names.hpp"
#include "scan/path_strings.hpp"
#include "support/chunked_store.hpp"

namespace veskador {

class kept_copies {
 public:
  // Whether picture `number` has a remaining copy.
  bool has(std::uint32_t number) const;

  // Makes `file`, as `identity` describes it, the remaining copy of picture
  // `number`, in place of any earlier one. Throws std::bad_alloc when
  // memory runs out; the picture then keeps its earlier copy, or none.
  void keep(std::uint32_t number, const std::filesystem::path& file, const file_identity& identity);

  // Picture `number` has no remaining copy any more (its path's storage is
  // not given back).
  void forget(std::uint32_t number) {
    if (has(number)) copies_[number].name = no_copy;
  }

  // The remaining copy of picture `number`, which has one: its path as it
  // was given to keep, and its identity.
  std::filesystem::path path(std::uint32_t number) const;
  const file_identity& identity(std::uint32_t number) const { return copies_[number].identity; }

 private:
  struct copy {
    file_identity identity;
    std::uint32_t folder = 0;      // in folders_
    std::uint32_t name = no_copy;  // in names_, or no_copy
  };
  static constexpr std::uint32_t no_copy = UINT32_MAX;

  chunked_store<copy, 4096> copies_;  // by picture number; grown as numbers come
  folder_names folders_;
  path_strings names_;
};

}  // namespace veskador
