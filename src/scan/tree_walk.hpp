// SPDX-License-Identifier: MIT
// tree_walk: the files below a folder, one at a time, in the scan's order.
//
// Depth first; each folder's files in listing order before its subfolders,
// which are taken in listing order too. Links to folders are not entered;
// a folder that cannot be opened or listed contributes nothing. A folder is
// listed only when the walk reaches it, so the caller may act on earlier
// files between calls. Each folder is entered through its parent
// (open_folder.hpp), so the tree may be of any depth; the walk holds one
// open folder for each level it is in.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "files/file_system.hpp"

namespace veskador {

class tree_walk {
 public:
  // Walks below `top` (used as typed) through `files`, which must outlive
  // the walk.
  tree_walk(const std::filesystem::path& top, file_system& files);

  // The next file (anything that is not a folder), or nothing when the
  // walk is over.
  std::optional<file_ref> next();

 private:
  struct level {
    folder_ptr folder;
    std::vector<folder_entry> entries;
    std::size_t next_file = 0;
    std::size_t next_folder = 0;
  };

  void enter(folder_ptr folder);

  file_system& files_;
  std::vector<level> stack_;
};

}  // namespace veskador
