// SPDX-License-Identifier: MIT
// file_identity_posix: a file's identity (input_file.hpp) from what stat
// says of it, for the POSIX implementations.
#pragma once

#include <sys/stat.h>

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

}  // namespace veskador
