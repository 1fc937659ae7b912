// SPDX-License-Identifier: MIT
// file_identity_win32: a file's identity (input_file.hpp) from what
// GetFileInformationByHandle says of it, for the Windows implementations.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "files/input_file.hpp"

namespace veskador {

inline file_identity identity_from(const BY_HANDLE_FILE_INFORMATION& info) {
  file_identity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601, as nanoseconds since 1970: counted from 1601,
  // today's nanoseconds would not fit.
  constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
  id.modified_ns = (static_cast<std::int64_t>(ticks) - ticks_1601_to_1970) * 100;
  return id;
}

// The Windows error of the last call as a status, naming the call.
inline status from_last_error(const char* what) {
  const DWORD err = GetLastError();
  return status::io_error(std::string(what) + ": Windows error " + std::to_string(err));
}

}  // namespace veskador
