// SPDX-License-Identifier: MIT
// The parts of open_folder.hpp that are the same on every platform.
#include "files/open_folder.hpp"

#include <string_view>

#include "files/path_join.hpp"

namespace veskador {

namespace fs = std::filesystem;

fs::path open_folder::child_path(const entry_name& name) const {
  using string_view = std::basic_string_view<fs::path::value_type>;
  // Both parts are passed in the platform's own encoding, so names are joined without conversion.
  return join_path(string_view(path_.native()), string_view(name), native_path_rules);
}

fs::path file_ref::path() const { return folder->child_path(name); }

std::optional<file_ref> file_at(const fs::path& path) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  folder_ptr folder = open_folder::open_top(parent);
  if (!folder) return std::nullopt;
  const bool on_share = folder->on_share();
  return file_ref{std::move(folder), path.filename().native(), entry_kind::unknown, on_share};
}

}  // namespace veskador
