// SPDX-License-Identifier: MIT
// listing_win32: what one entry of a Windows directory listing says of a
// file, for open_folder_win32.cpp and its tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "files/open_folder.hpp"

namespace veskador {

// The entry `found` (FindFirstFileExW, FindNextFileW) describes: a folder
// when it carries the folder attribute (a link to a folder carries it too),
// else a file, marked cloud_only when its attributes say its data are not
// on this computer (cloud_files.hpp). A folder is never cloud_only:
// listing a cloud folder fetches no file's data, and it is entered as any.
folder_entry entry_of(const WIN32_FIND_DATAW& found);

}  // namespace veskador
