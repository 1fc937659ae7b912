// SPDX-License-Identifier: MIT
// copy_removal: the last step of deciding about a later copy of a picture,
// the look-ups that make its removal safe and the removal itself, as one
// call that may run on a thread of its own (for a file on a share, where
// each of them waits a round trip) while the scan goes on.
#pragma once

#include <filesystem>

#include "files/file_system.hpp"

namespace veskador {

struct copy_removal {
  file_ref file;                     // the later copy
  file_identity keyed;               // the later copy as its key was taken
  std::filesystem::path remaining;   // the copy that remains, by its whole path
  file_identity remaining_identity;  // the remaining copy as its key was taken

  enum class outcome {
    deleted,
    refused,         // the removal failed: the file stays
    changed,         // the file is not the one keyed any more: it stays
    remaining_gone,  // the remaining copy is gone or changed: this file takes its place
  };
};

// Removes `removal.file` when the remaining copy is still there as it was
// and the file is still the one keyed; the outcome says what was done.
// Calls `files` (identity_by_path, remove_file) on the calling thread.
copy_removal::outcome remove_copy(file_system& files, const copy_removal& removal);

}  // namespace veskador
