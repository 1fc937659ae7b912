/*
 * Walks a folder tree with an explicit stack of listings instead of recursion, each call to next
 * resuming from the two cursors of the topmost one.
 */
#include "tree_walk.hpp"

#include <string_view>

#include "path_join.hpp"

namespace veskador {

namespace fs = std::filesystem;

tree_walk::tree_walk(const fs::path& top, file_system& files) : files_(files) { enter(top); }

void tree_walk::enter(const fs::path& folder) {
  auto listing = files_.list_folder(folder);
  // A failed listing pushes nothing, which next detects by the unchanged stack size.
  if (listing) stack_.push_back({folder, std::move(*listing)});
}

fs::path tree_walk::child(const open_folder& folder, const folder_entry& entry) const {
  using string_view = std::basic_string_view<fs::path::value_type>;
  return join_path(string_view(folder.path.native()), string_view(entry.name), native_path_rules);
}

std::optional<fs::path> tree_walk::next() {
  while (!stack_.empty()) {
    open_folder& top = stack_.back();
    // First the folder's files...
    while (top.next_file < top.entries.size()) {
      const folder_entry& entry = top.entries[top.next_file++];
      if (!entry.is_folder) return child(top, entry);
    }
    // ...then its subfolders, each walked in full before the next.
    bool entered = false;
    while (!entered && top.next_folder < top.entries.size()) {
      const folder_entry& entry = top.entries[top.next_folder++];
      if (!entry.is_folder) continue;
      fs::path sub = child(top, entry);
      // Not following links also keeps one that points to a parent folder from looping the walk.
      if (files_.is_link(sub)) continue;
      const std::size_t depth = stack_.size();
      enter(sub);  // may reallocate the stack: `top` is not used again
      entered = stack_.size() > depth;
    }
    // Both cursors are at the end here, so the parent resumes at its next subfolder.
    if (!entered) stack_.pop_back();
  }
  return std::nullopt;
}

}  // namespace veskador
