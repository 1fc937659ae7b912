// SPDX-License-Identifier: MIT
// file_identity_posix: a file's identity (input_file.hpp) from what the
// system says of it, for the POSIX implementations.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>

#include "files/input_file.hpp"

namespace veskador {

inline file_identity identity_from(const struct stat& st) {
  file_identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

// Examines what `path` names relative to the folder `folder` (with
// AT_EMPTY_PATH and "", `folder` itself; with AT_SYMLINK_NOFOLLOW in
// `flags`, a link itself): its type in `mode`, its identity in `out`. Asks
// for those fields alone (statx), so that a network file system need not
// ask its server for what the identity leaves out: FUSE holds the access
// time stale after every read, and would ask for all of them again. Where
// the system has no statx (or a sandbox refuses it), fstatat. 0, or -1
// with errno set.
inline int examine(int folder, const char* path, int flags, mode_t& mode, file_identity& out) {
  static std::atomic<bool> no_statx = false;
  if (!no_statx.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (::statx(folder, path, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) == 0) {
      mode = sx.stx_mode;
      out.device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
      out.inode = sx.stx_ino;
      out.size = sx.stx_size;
      out.modified_ns = sx.stx_mtime.tv_sec * 1'000'000'000 + sx.stx_mtime.tv_nsec;
      return 0;
    }
    // Missing from the kernel (ENOSYS), or refused by a sandbox's filter
    // that predates it (EPERM, which looking at a file never gives).
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  struct stat st;
  if (::fstatat(folder, path, &st, flags) != 0) return -1;
  no_statx.store(true, std::memory_order_relaxed);
  mode = st.st_mode;
  out = identity_from(st);
  return 0;
}

}  // namespace veskador
