// SPDX-License-Identifier: MIT
#include "scan/tree_walk.hpp"

#include <utility>

namespace veskador {

namespace fs = std::filesystem;

tree_walk::tree_walk(const fs::path& top, file_system& files) : files_(files) { enter(files_.open_top(top)); }

void tree_walk::enter(folder_ptr folder) {
  if (!folder) return;
  auto listing = files_.list_folder(*folder);
  if (listing) stack_.push_back({std::move(folder), std::move(*listing)});
}

std::optional<file_ref> tree_walk::next() {
  while (!stack_.empty()) {
    level& top = stack_.back();
    // First the folder's files...
    while (top.next_file < top.entries.size()) {
      folder_entry& entry = top.entries[top.next_file++];
      if (entry.kind != entry_kind::folder) return file_ref{top.folder, std::move(entry.name), entry.kind};
    }
    // ...then its subfolders, each walked in full before the next.
    bool entered = false;
    while (!entered && top.next_folder < top.entries.size()) {
      const folder_entry& entry = top.entries[top.next_folder++];
      if (entry.kind != entry_kind::folder) continue;
      folder_ptr sub = files_.open_subfolder(*top.folder, entry.name);
      const std::size_t depth = stack_.size();
      enter(std::move(sub));  // may reallocate the stack: `top` is not used again
      entered = stack_.size() > depth;
    }
    if (!entered) stack_.pop_back();
  }
  return std::nullopt;
}

}  // namespace veskador
