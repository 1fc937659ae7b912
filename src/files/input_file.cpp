// SPDX-License-Identifier: MIT
// The parts of input_file that are the same on every platform; reading and
// closing are in input_file_*.cpp, opening in open_folder_*.cpp.
#include "files/input_file.hpp"

namespace veskador {

input_file::~input_file() { close(); }

input_file::input_file(input_file&& other) noexcept : handle_(other.handle_), opened_(other.opened_) {
  other.handle_ = -1;
}

input_file& input_file::operator=(input_file&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    opened_ = other.opened_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace veskador
