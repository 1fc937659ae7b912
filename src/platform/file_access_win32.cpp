// Windows implementation of file_access.hpp: wide paths throughout.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "c_handle.hpp"
#include "file_access.hpp"

namespace veskador {
namespace {

status from_last_error(const char* what) {
  const DWORD err = GetLastError();
  return status::io_error(std::string(what) + ": Windows error " + std::to_string(err));
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

file_identity identity_from(const BY_HANDLE_FILE_INFORMATION& info) {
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

}  // namespace

void input_file::close() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

status input_file::open(const std::filesystem::path& path) {
  close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path))
      return status::not_recognised("a folder");
    return from_last_error("CreateFileW");
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    close();
    return status::not_recognised("not a regular file");
  }
  return status::ok();
}

status input_file::identity(file_identity& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return from_last_error("GetFileInformationByHandle");
  out = identity_from(info);
  return status::ok();
}

status input_file::read(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!ReadFile(as_handle(handle_), buffer.data(), want, &n, nullptr)) return from_last_error("ReadFile");
  got = n;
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

std::optional<file_identity> identity_of(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const c_handle<void, CloseHandle> closer(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return identity_from(info);
}

// The C library's stat, which std::filesystem uses here, fails on a bare
// "D:"; the system's own attribute query does not.
bool names_nothing(const std::filesystem::path& path) {
  if (path.empty()) return true;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The reparse tag tells a link (symbolic link, junction) from a file kept
  // elsewhere, such as a cloud placeholder, whose folder is walked as usual.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  const c_handle<void, FindClose> closer(search);
  return IsReparseTagNameSurrogate(found.dwReserved0);
}

status remove_file(const std::filesystem::path& path) {
  // DeleteFileW refuses read-only files, which is what we want: they stay.
  if (!DeleteFileW(path.c_str())) return from_last_error("DeleteFileW");
  return status::ok();
}

}  // namespace veskador
