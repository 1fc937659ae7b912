// SPDX-License-Identifier: MIT
// file_system: the scan's seam over open folders: what its walk and
// decisions ask of the file system
// (folders opened and listed, identities, removals), behind one interface
// so that tests can stage failures (a removal refused, a file changed at
// the wrong moment) that real folders cannot produce on cue. Reading files
// for their keys is key_provider's (key_provider.hpp). Folders and the files in
// them are reached as open_folder.hpp describes. Called from several
// threads at once for folders on a share (see scan.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "files/input_file.hpp"
#include "files/open_folder.hpp"
#include "support/status.hpp"

namespace veskador {

class file_system {
 public:
  virtual ~file_system() = default;

  // The folder at `path` as typed (a link followed), or nothing when it
  // cannot be opened as a folder. See open_folder::open_top.
  virtual folder_ptr open_top(const std::filesystem::path& path) = 0;
  // The subfolder `name` of `folder`; nothing for a link, or when it cannot
  // be opened. See open_folder::open_subfolder.
  virtual folder_ptr open_subfolder(const open_folder& folder, const entry_name& name) = 0;
  // The folder's complete listing in the order the system gives it, or
  // nothing when it cannot be listed in full. See open_folder::list.
  virtual std::optional<std::vector<folder_entry>> list_folder(const open_folder& folder) = 0;
  // The same by whole path, of any length: for a file whose folder is no
  // longer open. See identity_by_path in open_folder.hpp.
  virtual std::optional<file_identity> identity_by_path(const std::filesystem::path& path) = 0;
  // The file at `path` (of any length) reached anew through its folder, to
  // be read again; nothing when the folder cannot be opened. See file_at
  // in open_folder.hpp.
  virtual std::optional<file_ref> file_at(const std::filesystem::path& path) = 0;
  // Removes the file or link `file` (never a folder) when it is still the
  // file `expected`. See open_folder::remove_file.
  virtual removal_result remove_file(const file_ref& file, const file_identity& expected) = 0;
  // Whether `folder` is on a network share, where every operation waits a
  // round trip: the scan then keeps many of its operations in flight at
  // once. See open_folder::on_share.
  virtual bool on_share(const open_folder& folder) = 0;
};

// The real file system.
class system_file_system : public file_system {
 public:
  folder_ptr open_top(const std::filesystem::path& path) override;
  folder_ptr open_subfolder(const open_folder& folder, const entry_name& name) override;
  std::optional<std::vector<folder_entry>> list_folder(const open_folder& folder) override;
  std::optional<file_identity> identity_by_path(const std::filesystem::path& path) override;
  std::optional<file_ref> file_at(const std::filesystem::path& path) override;
  removal_result remove_file(const file_ref& file, const file_identity& expected) override;
  bool on_share(const open_folder& folder) override;
};

}  // namespace veskador
