// file_system: everything the scan asks of the file system, behind one
// interface so that tests can stage failures (a removal refused, a file
// changed at the wrong moment) that real folders cannot produce on cue.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "content_key.hpp"
#include "file_access.hpp"
#include "key_cache.hpp"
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
  // See content_key.hpp.
  virtual key_answer content_key(const std::filesystem::path& file) = 0;
  // See file_access.hpp.
  virtual std::optional<file_identity> identity_of(const std::filesystem::path& path) = 0;
  virtual status remove_file(const std::filesystem::path& path) = 0;
};

// The real file system. Its content_key answers byte-for-byte copies of a
// file it has keyed without decoding them again; it may be called from
// several threads at once.
class system_file_system : public file_system {
 public:
  std::optional<std::vector<folder_entry>> list_folder(const std::filesystem::path& folder) override;
  bool is_link(const std::filesystem::path& path) override;
  key_answer content_key(const std::filesystem::path& file) override;
  std::optional<file_identity> identity_of(const std::filesystem::path& path) override;
  status remove_file(const std::filesystem::path& path) override;

 private:
  key_cache keys_;
};

}  // namespace veskador
