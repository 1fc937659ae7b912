// SPDX-License-Identifier: MIT
// listing_win32: what a Windows folder's listing says of its entries, for
// open_folder_win32.cpp and its tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "files/open_folder.hpp"

namespace veskador {

// The entry named `name` whose listing gives it `attributes`: a folder when
// it carries the folder attribute (a link to a folder carries it too), else
// a file, marked cloud_only when its attributes say its data are not on
// this computer (cloud_files.hpp). A folder is never cloud_only: listing a
// cloud folder fetches no file's data, and it is entered as any.
folder_entry entry_of(std::wstring_view name, std::uint32_t attributes);

// Appends to `out` the entries of one block of a folder's listing as
// GetFileInformationByHandleEx fills it: `Record`s (FILE_ID_BOTH_DIR_INFO
// for FileIdBothDirectoryInfo, or FILE_FULL_DIR_INFO for
// FileFullDirectoryInfo, which file systems that lack the first give),
// each at its predecessor's NextEntryOffset, the last with none; "." and
// ".." are left out. False, `out` then holding the entries before it, at a
// record that does not fit in the block: its fixed part, its name or the
// next record's offset would reach past the block's end or into the
// record, or its name is empty or of an odd number of bytes.
template <typename Record>
bool add_listed(std::span<const std::byte> block, std::vector<folder_entry>& out);

}  // namespace veskador
