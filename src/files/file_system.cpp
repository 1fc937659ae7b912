// SPDX-License-Identifier: MIT
#include "files/file_system.hpp"

namespace veskador {

namespace fs = std::filesystem;

folder_ptr system_file_system::open_top(const fs::path& path) { return open_folder::open_top(path); }

folder_ptr system_file_system::open_subfolder(const open_folder& folder, const entry_name& name) {
  return folder.open_subfolder(name);
}

std::optional<std::vector<folder_entry>> system_file_system::list_folder(const open_folder& folder) {
  return folder.list();
}

std::optional<file_ref> system_file_system::file_at(const fs::path& path) { return veskador::file_at(path); }

// Needs no open folder. The qualifier picks the free function; the bare name would be this member
// again.
std::optional<file_identity> system_file_system::identity_by_path(const fs::path& path) {
  return veskador::identity_by_path(path);
}

removal_result system_file_system::remove_file(const file_ref& file, const file_identity& expected) {
  return file.folder->remove_file(file.name, expected);
}

bool system_file_system::on_share(const open_folder& folder) { return folder.on_share(); }

}  // namespace veskador
