// SPDX-License-Identifier: MIT
#include "scan/copy_removal.hpp"

namespace veskador {

copy_removal::outcome remove_copy(file_system& files, const copy_removal& removal) {
  // The remaining copy must still be there as it was; if not, this file
  // is now the one to keep.
  if (files.identity_by_path(removal.remaining) != removal.remaining_identity) {
    return copy_removal::outcome::remaining_gone;
  }
  // Nor may this file have changed since its key was taken.
  switch (files.remove_file(removal.file, removal.keyed)) {
    case removal_result::removed:
      return copy_removal::outcome::deleted;
    case removal_result::changed:
      return copy_removal::outcome::changed;
    case removal_result::refused:
      break;
  }
  return copy_removal::outcome::refused;
}

}  // namespace veskador
