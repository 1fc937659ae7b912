// file_system: what the scan's walk and decisions ask of the file system
// (listings, links, identities, removals), behind one interface so that
// tests can stage failures (a removal refused, a file changed at the wrong
// moment) that real folders cannot produce on cue. Reading files for their
// keys is key_source's (key_source.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "file_access.hpp"
#include "status.hpp"

namespace veskador {

struct folder_entry {
  std::filesystem::path::string_type name;
  // A folder, or a link that leads to one. Entries whose kind cannot be
  // determined are not folders.
  bool is_folder = false;
};

class file_system {
 public:
  virtual ~file_system() = default;

  // The folder's complete listing in the order the system gives it, or
  // nothing when it cannot be listed in full.
  virtual std::optional<std::vector<folder_entry>> list_folder(const std::filesystem::path& folder) = 0;
  // Whether `path` itself is a link to elsewhere, not followed: a symbolic
  // link, or on Windows a symbolic link or a junction. See file_access.hpp.
  virtual bool is_link(const std::filesystem::path& path) = 0;
  // See file_access.hpp.
  virtual std::optional<file_identity> identity_of(const std::filesystem::path& path) = 0;
  virtual status remove_file(const std::filesystem::path& path) = 0;
};

// The real file system.
class system_file_system : public file_system {
 public:
  std::optional<std::vector<folder_entry>> list_folder(const std::filesystem::path& folder) override;
  bool is_link(const std::filesystem::path& path) override;
  std::optional<file_identity> identity_of(const std::filesystem::path& path) override;
  status remove_file(const std::filesystem::path& path) override;
};

}  // namespace veskador
