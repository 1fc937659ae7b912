// SPDX-License-Identifier: MIT
// Windows implementation of input_file.hpp: a file handle that open_folder
// opened (synchronous, for reading), read at offsets.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "files/file_identity_win32.hpp"
#include "files/input_file.hpp"

namespace veskador {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void input_file::close() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

status input_file::identity(file_identity& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return from_last_error("GetFileInformationByHandle");
  out = identity_from(info);
  return status::ok();
}

status input_file::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const {
  got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // On a handle opened for synchronous reads, ReadFile with an offset reads
  // there and waits; it reports the end of the file as an error.
  if (!ReadFile(as_handle(handle_), buffer.data(), want, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return status::ok();
    return from_last_error("ReadFile");
  }
  got = n;
  return status::ok();
}

}  // namespace veskador
