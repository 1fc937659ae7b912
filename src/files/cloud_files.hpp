// SPDX-License-Identifier: MIT
// cloud_files: files whose data are not on this computer. OneDrive, Dropbox,
// Google Drive and iCloud keep files through Windows' cloud files: a file
// that lives only in the cloud is a placeholder that shows its name and
// size, and opening or reading it downloads it whole. The scan never opens
// such a file, so that it downloads nothing (scan.hpp).
//
// Windows' directory listings say so in each entry's attributes. POSIX has
// no such mark (a cloud mount through FUSE fetches a file when it is read),
// so there no file is one.
#pragma once

#include <cstdint>

namespace veskador {

// The attributes (WIN32_FIND_DATAW::dwFileAttributes) that mark a file whose
// data are not on this computer: reading it would fetch them (a cloud file's
// placeholder), opening it would (a placeholder of some providers), or they
// are on offline storage.
constexpr std::uint32_t attribute_recall_on_data_access = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
constexpr std::uint32_t attribute_recall_on_open = 0x00040000;         // FILE_ATTRIBUTE_RECALL_ON_OPEN
constexpr std::uint32_t attribute_offline = 0x00001000;                // FILE_ATTRIBUTE_OFFLINE

constexpr bool data_elsewhere(std::uint32_t attributes) {
  return (attributes & (attribute_recall_on_data_access | attribute_recall_on_open | attribute_offline)) != 0;
}

// Asks the system to show this process cloud files' placeholders as they
// are, attributes included, wherever it would otherwise disguise them as
// plain files. Windows shows them so to most programs by default (the
// process's placeholder compatibility mode, PHCM_EXPOSE_PLACEHOLDERS), but
// may choose to disguise them (PHCM_DISGUISE_PLACEHOLDER) for some "for
// compatibility reasons"; the program asks for them exposed through
// ntdll's RtlSetProcessPlaceholderCompatibilityMode (Windows 10 1803 and
// later) where the system has it. Nothing elsewhere. Once, at start.
void expose_cloud_placeholders();

}  // namespace veskador
