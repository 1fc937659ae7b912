// The parts of input_file that are the same on every platform; reading and
// closing are in platform/file_access_*.cpp, opening in
// platform/open_folder_*.cpp.
#include "files/input_file.hpp"

#include "files/open_folder.hpp"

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

status input_file::open(const file_ref& file) {
  close();
  return file.folder->open_file(file.name, file.kind, *this);
}

}  // namespace veskador
