// SPDX-License-Identifier: MIT
// open_folder: a folder held open while the scan works in it, and the files
// in it as the walk hands them on.
//
// Everything below the typed folder is reached through its own folder,
// never through a whole path: on POSIX through the folder's descriptor
// (openat, fstatat, unlinkat), on Windows through the folder's handle (a
// name opened relative to it, nt_files_win32.hpp). So trees of any depth
// are walked, read and cleaned, while the lines the scan writes still show
// each file's whole path as typed; and a folder of the tree renamed, or
// swapped for a link to a folder elsewhere, while the scan works in it
// sends nothing elsewhere: what is opened, examined, listed and removed
// through an open folder is in the folder that was opened, or the call
// fails. Implemented in open_folder_posix.cpp and open_folder_win32.cpp.
//
// A folder stays open as long as anything refers to it: the walk while it
// is on the walk's stack, and each file_ref of a file in it (the files
// queued for keys). Each open folder holds one descriptor (POSIX) or
// handle (Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "files/input_file.hpp"
#include "support/status.hpp"

namespace veskador {

// A name within a folder, in the platform's path encoding.
using entry_name = std::filesystem::path::string_type;

// What a folder's listing says an entry is; a link counts as what it leads
// to.
enum class entry_kind {
  folder,   // a folder, or a link to one
  file,     // a regular file, or a link to one
  other,    // a FIFO, socket or device (or a link to one): never opened
  unknown,  // could not be told, such as a link that leads nowhere
};

struct folder_entry {
  entry_name name;
  entry_kind kind = entry_kind::unknown;
  // A file whose data are not on this computer, which opening or reading
  // would download (cloud_files.hpp); only Windows' listings say so.
  bool cloud_only = false;
};

// What a removal did (open_folder::remove_file).
enum class removal_result {
  removed,
  changed,  // the entry is not the file expected, or could not be examined: it stays
  refused,  // the system refused to remove it (a read-only file too): it stays
};

class open_folder;
using folder_ptr = std::shared_ptr<const open_folder>;

// A file as the walk hands it on: its folder, open as long as this lives,
// and its name there.
struct file_ref {
  folder_ptr folder;
  entry_name name;
  entry_kind kind = entry_kind::unknown;  // as the listing said
  bool on_share = false;                  // its folder is on a share (file_system::on_share)
  bool cloud_only = false;                // its data are not on this computer, as the listing said

  // The file's whole path as shown: the folder's path joined with the name.
  std::filesystem::path path() const;
};

class open_folder {
 public:
  // Opens the folder at `path`, used as typed and followed when it is a
  // link, whatever the path's length. Nothing when it is no folder or
  // cannot be opened.
  static folder_ptr open_top(const std::filesystem::path& path);

  ~open_folder();
  open_folder(const open_folder&) = delete;
  open_folder& operator=(const open_folder&) = delete;

  // The folder's path as shown: as typed for the top, else its parent's
  // path joined with its name.
  const std::filesystem::path& path() const { return path_; }
  // The whole path of `name` in this folder as shown: the folder's path,
  // a separator (path_join.hpp) and the name.
  std::filesystem::path child_path(const entry_name& name) const;

  // Whether the folder is on a network share (SMB, NFS and the like; on
  // POSIX any FUSE file system too), where every file operation waits a
  // round trip: told by the file system the folder is on when it is opened.
  bool on_share() const { return on_share_; }

  // Opens the subfolder `name`. Nothing when it is a link (not followed:
  // links to folders are not entered), no folder, or cannot be opened (on
  // POSIX when descriptors have run out, too).
  folder_ptr open_subfolder(const entry_name& name) const;

  // The folder's complete listing ("." and ".." left out) in the order the
  // system gives it, or nothing when it cannot be listed in full. The kind
  // of an entry comes from the listing itself where the system gives it;
  // only links (and, on POSIX, entries of file systems that give no kind)
  // are examined further.
  std::optional<std::vector<folder_entry>> list() const;

  // Identity of what `name` leads to now, or nothing. On POSIX a link is
  // followed. On Windows it is not (the system would follow it by its
  // path, which a swapped folder could send elsewhere): a link's identity
  // is the link's own, which is never that of a file read (open_file
  // refuses links there).
  std::optional<file_identity> identity_of(const entry_name& name) const;

  // Removes the file or link `name` (never a folder) when it is still the
  // file `expected` (its identity_of), and says what was done. A read-only
  // file is not forced. On Windows the identity is taken from the very
  // handle that removes the file; on POSIX, where a removal cannot name a
  // file but by its name, from the same name in the same folder just
  // before.
  removal_result remove_file(const entry_name& name, const file_identity& expected) const;

  // Opens the file `name` of this folder into `out`, following a link on
  // POSIX; on Windows a link is refused like the entries below. Anything
  // that is not a regular file (a folder, FIFO, socket or device) is
  // refused with not_recognised without blocking and without being read,
  // and without being opened at all when its folder's listing already said
  // so; a file that cannot be opened gives io_error. On success `out`
  // owns the handle.
  status open_file(const entry_name& name, entry_kind kind, input_file& out) const;

 private:
  // Only this class makes open folders, though through std::make_shared.
  struct made_here {
    explicit made_here() = default;
  };

 public:
  open_folder(made_here, std::filesystem::path shown, std::intptr_t handle, bool on_share)
      : path_(std::move(shown)), handle_(handle), on_share_(on_share) {}

 private:
  std::filesystem::path path_;  // as shown
  // POSIX: the folder's descriptor. Windows: its HANDLE.
  std::intptr_t handle_ = -1;
  bool on_share_ = false;
};

// The file at `path` (of any length), reached through its folder; nothing
// when the folder cannot be opened. For callers that start from a path
// rather than a walk.
std::optional<file_ref> file_at(const std::filesystem::path& path);

// Lets the process hold as many open folders as the system allows (on
// POSIX, raises the soft limit of open descriptors to the hard one; Windows
// has no limit of that size, so nothing there). Once, at start; where the
// limit cannot be raised, deep folders past it are skipped like any folder
// that cannot be opened.
void allow_many_open_folders();

// Identity of whatever `path` (of any length) leads to now, or nothing when
// it cannot be found or examined. For a file whose folder the walk has long
// left. The path's folders are followed as open_top follows them; its last
// component as identity_of does (on Windows through its folder, opened by
// open_top).
std::optional<file_identity> identity_by_path(const std::filesystem::path& path);

// Whether the file system says that nothing at all is at `path` (following
// links). Other answers, a denied look-up included, are not "nothing". On
// Windows a drive typed alone ("D:", that drive's current folder) is
// something.
bool names_nothing(const std::filesystem::path& path);

}  // namespace veskador
