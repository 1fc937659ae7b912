// tree_walk: the files below a folder, one at a time, in the scan's order.
//
// Depth first; each folder's files in listing order before its subfolders,
// which are taken in listing order too. Links to folders are not entered;
// a folder that cannot be listed contributes nothing. A folder is listed
// only when the walk reaches it, so the caller may act on earlier files
// between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "file_system.hpp"

namespace veskador {

class tree_walk {
 public:
  // Walks below `top` (used as typed) through `files`, which must outlive
  // the walk.
  tree_walk(const std::filesystem::path& top, file_system& files);

  // The next file's full path, or nothing when the walk is over.
  std::optional<std::filesystem::path> next();

 private:
  struct open_folder {
    std::filesystem::path path;
    std::vector<folder_entry> entries;
    std::size_t next_file = 0;
    std::size_t next_folder = 0;
  };

  void enter(const std::filesystem::path& folder);
  std::filesystem::path child(const open_folder& folder, const folder_entry& entry) const;

  file_system& files_;
  std::vector<open_folder> stack_;
};

}  // namespace veskador
