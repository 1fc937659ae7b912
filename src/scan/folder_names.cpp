// SPDX-License-Identifier: MIT
#include "scan/folder_names.hpp"

namespace veskador {

// Numbers folders from 0, giving a run of equal ones a single number: a, a, b, a yields 0, 0, 1,
// 2.
std::uint32_t folder_names::add(string_view folder) {
  if (!folders_.empty() && text_.at(folders_.back()) == folder) return static_cast<std::uint32_t>(folders_.size() - 1);
  folders_.push_back(text_.add(folder));
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

}  // namespace veskador
