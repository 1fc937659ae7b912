// SPDX-License-Identifier: MIT
// folder_names: the folders of the files a scan keeps, each folder's path
// stored once and named by a number.
//
// The walk hands out a folder's files one after another, so a folder is
// compared with the last one added only: a folder met again later (after
// its subfolders) is stored again, which the walk's order makes rare. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/path_strings.hpp"

namespace veskador {

class folder_names {
 public:
  using string_view = path_strings::string_view;

  // The number of `folder`: that of the last folder added when it is the
  // same, else a new one. Throws std::bad_alloc when memory runs out.
  std::uint32_t add(string_view folder);

  // The folder numbered `number`, a number that add returned.
  string_view at(std::uint32_t number) const { return text_.at(folders_[number]); }

 private:
  path_strings text_;
  std::vector<std::uint32_t> folders_;  // handles in text_, by number
};

}  // namespace veskador
