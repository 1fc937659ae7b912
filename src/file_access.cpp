// The parts of input_file that are the same on every platform; opening,
// reading and closing are in platform/file_access_*.cpp.
#include "file_access.hpp"

namespace veskador {

input_file::~input_file() { close(); }

input_file::input_file(input_file&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

input_file& input_file::operator=(input_file&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace veskador
