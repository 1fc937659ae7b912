// SPDX-License-Identifier: MIT
// Windows implementation of open_folder.hpp: each folder is its whole path
// in the long form ("\\?\C:\...", "\\?\UNC\server\share\..."), to which the
// system applies no length limit and no rewriting, and every call names an
// entry by that path, a "\" and the entry's name. No handle stays open.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

#include "files/cloud_files.hpp"
#include "files/file_identity_win32.hpp"
#include "files/listing_win32.hpp"
#include "files/open_folder.hpp"
#include "support/c_handle.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

// `path` made whole (relative to the current folder, or to a drive's
// current folder for "D:") and written in the long form; empty when it
// cannot be made whole.
std::wstring long_form(const fs::path& path) {
  const std::wstring& typed = path.native();
  if (typed.empty()) return {};
  if (typed.starts_with(L"\\\\?\\")) return typed;
  DWORD size = GetFullPathNameW(typed.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring whole;
  while (size > whole.size()) {
    whole.resize(size);
    size = GetFullPathNameW(typed.c_str(), size, whole.data(), nullptr);
    if (size == 0) return {};
  }
  whole.resize(size);
  if (whole.starts_with(L"\\\\.\\")) return whole;  // a device: no long form
  if (whole.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + whole.substr(2);
  return L"\\\\?\\" + whole;
}

// The long form of `name` in the folder whose long form is `folder`.
std::wstring child_of(const std::wstring& folder, const entry_name& name) {
  std::wstring out = folder;
  if (!out.empty() && out.back() != L'\\') out.push_back(L'\\');
  out += name;
  return out;
}

// Whether `long_path` itself is a link, not followed. The reparse tag tells
// a link (symbolic link, junction) from a file kept elsewhere, such as a
// cloud placeholder, whose folder is walked as usual.
bool is_link(const std::wstring& long_path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(long_path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  const c_handle<void, FindClose> closer(search);
  return IsReparseTagNameSurrogate(found.dwReserved0);
}

std::optional<file_identity> identity_at(const std::wstring& long_path) {
  HANDLE h = CreateFileW(long_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const c_handle<void, CloseHandle> closer(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return identity_from(info);
}

bool is_folder(const std::wstring& long_path, DWORD& attributes) {
  attributes = GetFileAttributesW(long_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the folder whose long form is `long_path` is on a network share:
// reached by a server's name ("\\?\UNC\..."), or on a drive letter mapped
// to a share.
bool folder_on_share(const std::wstring& long_path) {
  if (long_path.starts_with(L"\\\\?\\UNC\\")) return true;
  std::wstring volume(long_path.size() + 1, L'\0');
  if (!GetVolumePathNameW(long_path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return false;
  volume.resize(wcslen(volume.c_str()));
  // GetDriveTypeW wants a drive's root as typed ("Z:\"), not its long form.
  if (volume.starts_with(L"\\\\?\\") && volume.size() >= 6 && volume[5] == L':') volume.erase(0, 4);
  return GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

}  // namespace

folder_ptr open_folder::open_top(const fs::path& path) {
  std::wstring whole = long_form(path);
  DWORD attributes = 0;
  if (whole.empty() || !is_folder(whole, attributes)) return nullptr;
  const bool share = folder_on_share(whole);
  return std::make_shared<const open_folder>(made_here(), path, -1, std::move(whole), share);
}

folder_entry entry_of(const WIN32_FIND_DATAW& found) {
  folder_entry entry{entry_name(found.cFileName), entry_kind::file};
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = entry_kind::folder;
  } else {
    entry.cloud_only = data_elsewhere(found.dwFileAttributes);
  }
  return entry;
}

open_folder::~open_folder() = default;

folder_ptr open_folder::open_subfolder(const entry_name& name) const {
  std::wstring whole = child_of(system_path_, name);
  DWORD attributes = 0;
  if (!is_folder(whole, attributes) || is_link(whole, attributes)) return nullptr;
  // Links, and so mounted folders, are not entered: a subfolder is on the
  // same volume as its parent.
  return std::make_shared<const open_folder>(made_here(), child_path(name), -1, std::move(whole), on_share_);
}

std::optional<std::vector<folder_entry>> open_folder::list() const {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(child_of(system_path_, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<folder_entry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    // The top of a drive has no "." and "..": empty, it lists nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  const c_handle<void, FindClose> closer(search);
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back(entry_of(found));
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

std::optional<file_identity> open_folder::identity_of(const entry_name& name) const {
  return identity_at(child_of(system_path_, name));
}

status open_folder::remove_file(const entry_name& name) const {
  // DeleteFileW refuses read-only files, which is what we want: they stay.
  if (!DeleteFileW(child_of(system_path_, name).c_str())) return from_last_error("DeleteFileW");
  return status::ok();
}

status open_folder::open_file(const entry_name& name, entry_kind kind, input_file& out) const {
  if (kind == entry_kind::other || kind == entry_kind::folder) return status::not_recognised("not a regular file");
  const std::wstring whole = child_of(system_path_, name);
  HANDLE h = CreateFileW(whole.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD attributes = 0;
    if (GetLastError() == ERROR_ACCESS_DENIED && is_folder(whole, attributes))
      return status::not_recognised("a folder");
    return from_last_error("CreateFileW");
  }
  out.handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    out.close();
    return status::not_recognised("not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    status s = from_last_error("GetFileInformationByHandle");
    out.close();
    return s;
  }
  out.opened_ = identity_from(info);
  return status::ok();
}

void allow_many_open_folders() {}  // folders hold no handles here

std::optional<file_identity> identity_by_path(const fs::path& path) {
  const std::wstring whole = long_form(path);
  if (whole.empty()) return std::nullopt;
  return identity_at(whole);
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

}  // namespace veskador
