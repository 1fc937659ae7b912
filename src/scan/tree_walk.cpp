// SPDX-License-Identifier: MIT
#include "scan/tree_walk.hpp"

#include <algorithm>
#include <utility>

namespace veskador {
namespace {

namespace fs = std::filesystem;

// Folders listed ahead at most, in all and of one folder's subfolders:
// each holds an open folder and its listing.
constexpr std::size_t most_listed_ahead = 32;
constexpr std::size_t most_listed_ahead_in_one = 8;

}  // namespace

tree_walk::tree_walk(const fs::path& top, file_system& files, task_pool* pool) : files_(files), pool_(pool) {
  enter(list(files_, files_.open_top(top)));
}

tree_walk::listed tree_walk::list(file_system& files, folder_ptr folder) {
  listed out;
  if (!folder) return out;
  auto entries = files.list_folder(*folder);
  if (!entries) return out;
  out.folder = std::move(folder);
  out.entries = std::move(*entries);
  return out;
}

void tree_walk::enter(listed folder) {
  if (!folder.folder) return;
  const bool share = files_.on_share(*folder.folder);
  stack_.push_back({std::move(folder.folder), share, std::move(folder.entries), 0, 0, 0, {}});
  if (share) ++shared_levels_;
  list_ahead();
}

void tree_walk::list_ahead() {
  // A walk on local disk does not look through its levels at all.
  if (pool_ == nullptr || shared_levels_ == 0) return;
  for (auto it = stack_.rbegin(); it != stack_.rend() && listing_ < most_listed_ahead; ++it) {
    level& at = *it;
    if (!at.on_share) continue;
    at.next_ahead = std::max(at.next_ahead, at.next_folder);
    while (listing_ < most_listed_ahead && at.listing.size() < most_listed_ahead_in_one &&
           at.next_ahead < at.entries.size()) {
      const std::size_t i = at.next_ahead++;
      if (at.entries[i].kind != entry_kind::folder) continue;
      at.listing.push_back({i, pool_->run([&files = files_, folder = at.folder, name = at.entries[i].name] {
                              return list(files, files.open_subfolder(*folder, name));
                            })});
      ++listing_;
    }
  }
}

std::optional<file_ref> tree_walk::next() {
  while (!stack_.empty()) {
    level& top = stack_.back();
    // First the folder's files...
    while (top.next_file < top.entries.size()) {
      folder_entry& entry = top.entries[top.next_file++];
      if (entry.kind != entry_kind::folder) {
        return file_ref{top.folder, std::move(entry.name), entry.kind, top.on_share, entry.cloud_only};
      }
    }
    // ...then its subfolders, each walked in full before the next.
    bool entered = false;
    while (!entered && top.next_folder < top.entries.size()) {
      const std::size_t i = top.next_folder++;
      if (top.entries[i].kind != entry_kind::folder) continue;
      listed sub;
      if (!top.listing.empty() && top.listing.front().entry == i) {
        sub = top.listing.front().result.get();
        top.listing.erase(top.listing.begin());
        --listing_;
      } else {
        sub = list(files_, files_.open_subfolder(*top.folder, top.entries[i].name));
      }
      const std::size_t depth = stack_.size();
      enter(std::move(sub));  // may reallocate the stack: `top` is not used again
      entered = stack_.size() > depth;
    }
    if (!entered) {
      if (stack_.back().on_share) --shared_levels_;
      stack_.pop_back();
      list_ahead();
    }
  }
  return std::nullopt;
}

}  // namespace veskador
