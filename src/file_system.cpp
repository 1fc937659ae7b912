/*
 * Answers the scan's questions from the real disk. Listings are built here with std::filesystem;
 * links, identities and removals go to the free functions of the same names. The class keeps no
 * state between calls.
 */
#include "file_system.hpp"

namespace veskador {

namespace fs = std::filesystem;

std::optional<std::vector<folder_entry>> system_file_system::list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<folder_entry> entries;
  // A failed increment also makes the iterator equal to the end, so ec has to be checked again
  // after the loop to tell a full listing from a broken one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that one entry of unknown kind does not void the whole listing.
    std::error_code kind_error;
    const bool is_folder = it->is_directory(kind_error);
    entries.push_back({it->path().filename().native(), is_folder && !kind_error});
  }
  if (ec) return std::nullopt;
  return entries;
}

// Without the qualifier the name would find this member and call itself.
bool system_file_system::is_link(const fs::path& path) { return veskador::is_link(path); }

std::optional<file_identity> system_file_system::identity_of(const fs::path& path) {
  return veskador::identity_of(path);
}

status system_file_system::remove_file(const fs::path& path) { return veskador::remove_file(path); }

}  // namespace veskador
