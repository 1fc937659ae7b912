// SPDX-License-Identifier: MIT
// POSIX implementation of input_file.hpp.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>

#include "files/file_identity_posix.hpp"
#include "files/input_file.hpp"

namespace veskador {

// Resetting the handle makes a second call harmless, as when the destructor runs on an object that
// was moved from.
void input_file::close() {
  // 0 is a valid descriptor, so only negative values mean "not open".
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

status input_file::identity(file_identity& out) const {
  mode_t mode = 0;
  if (examine(static_cast<int>(handle_), "", AT_EMPTY_PATH, mode, out) != 0) return status::from_errno("fstat", errno);
  return status::ok();
}

status input_file::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const {
  got = 0;
  // Such an offset would not fit off_t, and no file reaches that far, so it counts as past the
  // end: ok with `got` 0.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return status::ok();
  while (true) {
    // pread leaves the file position alone, so this does not disturb read.
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return status::ok();
    }
    if (errno != EINTR) return status::from_errno("pread", errno);
  }
}

}  // namespace veskador
