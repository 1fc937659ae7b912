// SPDX-License-Identifier: MIT
// Windows implementation of open_folder.hpp: each folder is a handle, and
// everything in it is opened by its name relative to that handle
// (nt_files_win32.hpp), as itself: a reparse point is never followed below
// the top. A link (any name-surrogate reparse point: symbolic link,
// junction, mounted folder) is refused; a file or folder whose reparse
// point its handler serves in place (a cloud file's placeholder, a
// deduplicated or compressed file) is opened again through that handler,
// as any program opens it, and held to be the entry first opened.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "files/cloud_files.hpp"
#include "files/file_identity_win32.hpp"
#include "files/listing_win32.hpp"
#include "files/nt_files_win32.hpp"
#include "files/open_folder.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

constexpr NTSTATUS status_unsuccessful = static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
constexpr NTSTATUS status_is_a_folder = static_cast<NTSTATUS>(0xC00000BAL);   // STATUS_FILE_IS_A_DIRECTORY

// What a folder's handle is opened with: to list it, to open names in it,
// and to read its attributes.
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// `path` made whole (relative to the current folder, or to a drive's
// current folder for "D:") and written in the long form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), to which the system applies no length limit
// and no rewriting; empty when it cannot be made whole.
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

bool is_link(const FILE_ATTRIBUTE_TAG_INFO& about) {
  return (about.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(about.ReparseTag);
}

bool served_in_place(const FILE_ATTRIBUTE_TAG_INFO& about) {
  return (about.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsReparseTagNameSurrogate(about.ReparseTag);
}

std::optional<file_identity> identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return identity_from(info);
}

// The entry `name` of the folder open as `folder`, opened as itself with
// `access` (FILE_READ_ATTRIBUTES added) and NtCreateFile's `options` into
// `out`, and what its own handle says it is.
NTSTATUS open_entry(HANDLE folder, const entry_name& name, ACCESS_MASK access, ULONG options, owned_handle& out,
                    FILE_ATTRIBUTE_TAG_INFO& about) {
  const NTSTATUS opened = open_relative(folder, name, access | FILE_READ_ATTRIBUTES, options | open_as_is, out);
  if (opened < 0) return opened;
  if (!GetFileInformationByHandleEx(out.get(), FileAttributeTagInfo, &about, sizeof about)) {
    out.reset();
    return status_unsuccessful;
  }
  return opened;
}

// The entry `name` of `folder`, whose reparse point its handler serves in
// place, opened through that handler as any program opens it, with
// `access` (FILE_READ_ATTRIBUTES added) and NtCreateFile's `options`, into
// `again`, held to be the file `first` (the entry opened as itself) holds:
// its identity then in `now`. Refused, `again` null, when it is not.
NTSTATUS open_through_handler(HANDLE folder, const entry_name& name, ACCESS_MASK access, ULONG options, HANDLE first,
                              owned_handle& again, file_identity& now) {
  const NTSTATUS opened =
      open_relative(folder, name, access | FILE_READ_ATTRIBUTES, options | FILE_SYNCHRONOUS_IO_NONALERT, again);
  if (opened < 0) return opened;
  const std::optional<file_identity> before = identity_of_handle(first);
  const std::optional<file_identity> through = identity_of_handle(again.get());
  if (!before || !through || !before->same_file(*through)) {
    again.reset();
    return status_unsuccessful;
  }
  now = *through;
  return opened;
}

// `entry`, the entry `name` of `folder` opened as itself (open_entry), is
// served in place: replaced by the same entry opened through its reparse
// point's handler with the same `access` and `options`. Refused (`entry`
// unchanged) when that is not the same file.
NTSTATUS reopen_in_place(HANDLE folder, const entry_name& name, ACCESS_MASK access, ULONG options,
                         owned_handle& entry) {
  owned_handle again;
  file_identity now;
  const NTSTATUS opened = open_through_handler(folder, name, access, options, entry.get(), again, now);
  if (opened >= 0) entry = std::move(again);
  return opened;
}

// The identity of the file `entry`, the entry `name` of `folder` opened as
// itself (open_entry), as a reading of it sees it: through its reparse
// point's handler when served in place.
std::optional<file_identity> identity_as_read(HANDLE folder, const entry_name& name, HANDLE entry,
                                              const FILE_ATTRIBUTE_TAG_INFO& about) {
  if (!served_in_place(about)) return identity_of_handle(entry);
  owned_handle again;
  file_identity now;
  if (open_through_handler(folder, name, 0, FILE_NON_DIRECTORY_FILE, entry, again, now) < 0) return std::nullopt;
  return now;
}

// Marks the file open as `h` (with DELETE) for deletion: its name goes at
// once where the file system can (POSIX semantics: Windows 10 1607 and
// later, on NTFS), else when its last handle closes, as DeleteFileW does.
// Neither forces a read-only file.
bool delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO_EX at_once{disposition_delete | disposition_posix_semantics};
  if (SetFileInformationByHandle(h, file_disposition_info_ex, &at_once, sizeof at_once)) return true;
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &on_close, sizeof on_close) != 0;
}

}  // namespace

folder_ptr open_folder::open_top(const fs::path& path) {
  const std::wstring whole = long_form(path);
  if (whole.empty()) return nullptr;
  // Followed when it is a link, as typed.
  HANDLE h = CreateFileW(whole.c_str(), folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  owned_handle folder(h);
  FILE_ATTRIBUTE_TAG_INFO about;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &about, sizeof about) ||
      (about.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return nullptr;
  auto made = std::make_shared<const open_folder>(made_here(), path, reinterpret_cast<std::intptr_t>(h),
                                                  folder_on_share(whole));
  folder.release();  // the open folder owns it now
  return made;
}

folder_entry entry_of(std::wstring_view name, std::uint32_t attributes) {
  folder_entry entry{entry_name(name), entry_kind::file};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = entry_kind::folder;
  } else {
    entry.cloud_only = data_elsewhere(attributes);
  }
  return entry;
}

template <typename Record>
bool add_listed(std::span<const std::byte> block, std::vector<folder_entry>& out) {
  constexpr std::size_t fixed = offsetof(Record, FileName);
  std::size_t at = 0;  // never past block.size()
  while (true) {
    if (block.size() - at < fixed) return false;
    Record record;
    std::memcpy(&record, block.data() + at, fixed);
    const std::size_t name_bytes = record.FileNameLength;
    if (name_bytes == 0 || name_bytes % sizeof(wchar_t) != 0 || block.size() - at - fixed < name_bytes) return false;
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), block.data() + at + fixed, name_bytes);
    if (name != L"." && name != L"..") out.push_back(entry_of(name, record.FileAttributes));
    const std::size_t next = record.NextEntryOffset;
    if (next == 0) return true;
    if (next < fixed + name_bytes || next > block.size() - at) return false;
    at += next;
  }
}

template bool add_listed<FILE_ID_BOTH_DIR_INFO>(std::span<const std::byte>, std::vector<folder_entry>&);
template bool add_listed<FILE_FULL_DIR_INFO>(std::span<const std::byte>, std::vector<folder_entry>&);

open_folder::~open_folder() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

folder_ptr open_folder::open_subfolder(const entry_name& name) const {
  constexpr ULONG options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
  owned_handle folder;
  FILE_ATTRIBUTE_TAG_INFO about;
  if (open_entry(as_handle(handle_), name, folder_access, options, folder, about) < 0) return nullptr;
  // A link, even one put there since the listing, is not entered: the
  // handle that says so is the one that would be entered. Links, and so
  // mounted folders, are not entered: a subfolder is on its parent's
  // volume.
  if (is_link(about)) return nullptr;
  if (served_in_place(about) && reopen_in_place(as_handle(handle_), name, folder_access, options, folder) < 0)
    return nullptr;
  auto made = std::make_shared<const open_folder>(made_here(), child_path(name),
                                                  reinterpret_cast<std::intptr_t>(folder.get()), on_share_);
  folder.release();  // the open folder owns it now
  return made;
}

namespace {

// The listing of the folder open as `folder` in `Record`s, asked for with
// the classes `restart` (the first block, from the start, whoever listed
// the folder before) and `next`; nothing when it cannot be listed in full,
// with the first call's error in `first_error` when that call failed.
template <typename Record>
std::optional<std::vector<folder_entry>> list_in(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restart,
                                                 FILE_INFO_BY_HANDLE_CLASS next, DWORD& first_error) {
  first_error = ERROR_SUCCESS;
  // As much as a share answers at once; aligned as the records are.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const std::span<const std::byte> block = std::as_bytes(std::span(buffer));
  std::vector<folder_entry> entries;
  FILE_INFO_BY_HANDLE_CLASS asked = restart;
  while (GetFileInformationByHandleEx(folder, asked, buffer.data(), static_cast<DWORD>(block.size()))) {
    asked = next;
    if (!add_listed<Record>(block, entries)) return std::nullopt;
  }
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_NO_MORE_FILES:
    case ERROR_FILE_NOT_FOUND:  // the top of an empty drive, which has no "." and ".."
      return entries;
    default:
      if (asked == restart) first_error = error;
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<folder_entry>> open_folder::list() const {
  DWORD error = ERROR_SUCCESS;
  auto listed = list_in<FILE_ID_BOTH_DIR_INFO>(as_handle(handle_), FileIdBothDirectoryRestartInfo,
                                               FileIdBothDirectoryInfo, error);
  switch (error) {
    // A file system or server without that class (some NAS servers and
    // network redirectors answer so) lists its entries without file ids.
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_LEVEL:
      return list_in<FILE_FULL_DIR_INFO>(as_handle(handle_), FileFullDirectoryRestartInfo, FileFullDirectoryInfo,
                                         error);
    default:
      return listed;
  }
}

std::optional<file_identity> open_folder::identity_of(const entry_name& name) const {
  owned_handle entry;
  FILE_ATTRIBUTE_TAG_INFO about;
  if (open_entry(as_handle(handle_), name, 0, FILE_NON_DIRECTORY_FILE, entry, about) < 0) return std::nullopt;
  return identity_as_read(as_handle(handle_), name, entry.get(), about);
}

removal_result open_folder::remove_file(const entry_name& name, const file_identity& expected) const {
  owned_handle entry;
  FILE_ATTRIBUTE_TAG_INFO about;
  if (open_entry(as_handle(handle_), name, DELETE, FILE_NON_DIRECTORY_FILE, entry, about) < 0) {
    // There, but not to be removed by us; or not the file any more.
    return identity_of(name) == expected ? removal_result::refused : removal_result::changed;
  }
  // The file this handle holds is the one checked and the one removed.
  if (identity_as_read(as_handle(handle_), name, entry.get(), about) != expected) return removal_result::changed;
  // Refused as DeleteFileW refuses it; the system would refuse it too.
  if ((about.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return removal_result::refused;
  const std::optional<file_identity> removing = identity_of_handle(entry.get());
  if (!removing || !delete_by_handle(entry.get())) return removal_result::refused;
  entry.reset();
  // The name is gone now, or goes when the file's other handles close (the
  // name then opens no more). A system that took the mark and kept the
  // file (Wine does, when the folder's path no longer leads to the folder)
  // has not removed it.
  owned_handle again;
  if (open_relative(as_handle(handle_), name, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE | open_as_is, again) >= 0) {
    const std::optional<file_identity> there = identity_of_handle(again.get());
    if (there && there->same_file(*removing)) return removal_result::refused;
  }
  return removal_result::removed;
}

status open_folder::open_file(const entry_name& name, entry_kind kind, input_file& out) const {
  if (kind == entry_kind::other || kind == entry_kind::folder) return status::not_recognised("not a regular file");
  constexpr ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  owned_handle file;
  FILE_ATTRIBUTE_TAG_INFO about;
  const NTSTATUS opened = open_entry(as_handle(handle_), name, FILE_GENERIC_READ, options, file, about);
  if (opened == status_is_a_folder) return status::not_recognised("a folder");
  if (opened < 0) return from_nt_status("NtCreateFile", opened);
  // Followed, a link would be looked up by its path, which need not lead
  // where the folder open here is now.
  if (is_link(about)) return status::not_recognised("a link");
  if (served_in_place(about)) {
    const NTSTATUS again = reopen_in_place(as_handle(handle_), name, FILE_GENERIC_READ, options, file);
    if (again < 0) return from_nt_status("NtCreateFile", again);
  }
  out.handle_ = reinterpret_cast<std::intptr_t>(file.release());
  if (GetFileType(as_handle(out.handle_)) != FILE_TYPE_DISK) {
    out.close();
    return status::not_recognised("not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(out.handle_), &info)) {
    status s = from_last_error("GetFileInformationByHandle");
    out.close();
    return s;
  }
  out.opened_ = identity_from(info);
  return status::ok();
}

// Windows' limit on a process's handles (16,777,216 less a few) is never
// near: the walk holds one for each level it is in and for each folder of
// a file queued (open_folder.hpp).
void allow_many_open_folders() {}

std::optional<file_identity> identity_by_path(const fs::path& path) {
  const std::optional<file_ref> file = file_at(path);
  if (!file) return std::nullopt;
  return file->folder->identity_of(file->name);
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
