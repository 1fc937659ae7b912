// SPDX-License-Identifier: MIT
// tree_walk: the files below a folder, one at a time, in the scan's order.
//
// Depth first; each folder's files in listing order before its subfolders,
// which are taken in listing order too. Links to folders are not entered;
// a folder that cannot be opened or listed contributes nothing. A folder is
// listed only when the walk reaches it, so the caller may act on earlier
// files between calls; on a share, where a listing waits round trips, the
// next few subfolders of the folders the walk is in are opened and listed
// ahead, on other threads, and entered in the same order. Each folder is
// entered through its parent (open_folder.hpp), so the tree may be of any
// depth; the walk holds one open folder for each level it is in, and one
// for each folder listed ahead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "files/file_system.hpp"
#include "support/task_pool.hpp"

namespace veskador {

class tree_walk {
 public:
  // Walks below `top` (used as typed) through `files`, which must outlive
  // the walk, listing folders of a share ahead on `pool` (none: never),
  // which must outlive the walk too.
  tree_walk(const std::filesystem::path& top, file_system& files, task_pool* pool = nullptr);

  // The next file (anything that is not a folder), or nothing when the
  // walk is over.
  std::optional<file_ref> next();

 private:
  // A folder opened and listed, or nothing.
  struct listed {
    folder_ptr folder;
    std::vector<folder_entry> entries;
  };
  struct ahead {
    std::size_t entry;  // the subfolder's place in its parent's entries
    std::future<listed> result;
  };
  struct level {
    folder_ptr folder;
    bool on_share = false;
    std::vector<folder_entry> entries;
    std::size_t next_file = 0;
    std::size_t next_folder = 0;
    std::size_t next_ahead = 0;  // the first entry not yet looked at for listing ahead
    std::vector<ahead> listing;  // subfolders listed ahead, in entry order (a few)
  };

  // The listing of `folder` (none: nothing), or nothing when it cannot be
  // listed.
  static listed list(file_system& files, folder_ptr folder);
  void enter(listed folder);
  // Starts listing ahead as far as the limits allow, deepest level first.
  void list_ahead();

  file_system& files_;
  task_pool* pool_;
  std::vector<level> stack_;
  std::size_t listing_ = 0;        // folders listed ahead, not yet entered
  std::size_t shared_levels_ = 0;  // levels of stack_ on a share
};

}  // namespace veskador
