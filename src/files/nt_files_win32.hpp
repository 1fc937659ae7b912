// SPDX-License-Identifier: MIT
// nt_files_win32: the few native (ntdll) file calls the Windows open_folder
// needs, which the Win32 API has no form of: opening an entry by its name
// relative to a folder's handle (NtCreateFile with
// OBJECT_ATTRIBUTES.RootDirectory). The system then looks the name up in the
// folder the handle holds, whatever the folder's path leads to now, and no
// path length limit applies. For open_folder_win32.cpp and its tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/c_handle.hpp"
#include "support/status.hpp"

namespace veskador {

// A handle owned: closed when the object goes. Never holds
// INVALID_HANDLE_VALUE (CreateFileW's failure), only null or a handle.
using owned_handle = c_handle<void, CloseHandle>;

// SetFileInformationByHandle's class for FILE_DISPOSITION_INFO_EX
// (Windows 10 1607 and later), which MinGW-w64's headers name only for
// _WIN32_WINNT values no build uses.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD disposition_delete = 0x1;           // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD disposition_posix_semantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS

// What the system opens an entry with below: the name looked up in the
// folder alone (no reparse point followed: a link is opened as itself) and
// the handle's calls waiting for their I/O.
constexpr ULONG open_as_is = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;

// Opens the entry `name` (one name, no separators) of the folder open as
// `folder` (a folder's handle, not a path), with `access` (SYNCHRONIZE
// added) and NtCreateFile's `options` (FILE_OPEN: only what is there),
// shared with every other open. On success `out` holds the handle; else
// `out` is null and the status says why (an empty name, or one too long
// for the call, gives STATUS_OBJECT_NAME_INVALID).
inline NTSTATUS open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG options,
                              owned_handle& out) {
  out.reset();
  constexpr NTSTATUS name_invalid = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  // UNICODE_STRING counts bytes in 16 bits.
  if (name.empty() || name.size() > 0x7FFF || name.find(L'\\') != std::wstring_view::npos) return name_invalid;
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0);
  if (status < 0) return status;
  out.reset(h);
  return status;
}

// The failure `nt` of the native call `what` as a status, with the Windows
// error it stands for.
inline status from_nt_status(const char* what, NTSTATUS nt) {
  return status::io_error(std::string(what) + ": Windows error " + std::to_string(RtlNtStatusToDosError(nt)));
}

}  // namespace veskador
