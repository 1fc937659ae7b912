// POSIX implementation of file_access.hpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>

#include "file_access.hpp"

namespace veskador {
namespace {

file_identity identity_from(const struct stat& st) {
  file_identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and the nanosecond part become one count: 2 s and 5 ns give 2'000'000'005.
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace

// Resetting to -1 makes a repeated close do nothing, so a descriptor number the system has since
// reused is not closed by mistake.
void input_file::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

status input_file::open(const std::filesystem::path& path) {
  close();
  struct stat st;
  // The type is checked before opening, since merely opening a device can have effects. stat
  // follows links, so a link to a regular file passes.
  if (::stat(path.c_str(), &st) != 0) return status::from_errno("stat", errno);
  if (!S_ISREG(st.st_mode)) return status::not_recognised("not a regular file");
  // O_NONBLOCK: should the entry have become a FIFO since the stat, opening
  // it must still not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return status::from_errno("open", errno);
  handle_ = fd;
  if (::fstat(fd, &st) != 0) {
    // Saved because close() may overwrite errno.
    const int err = errno;
    close();
    return status::from_errno("fstat", err);
  }
  // The path may have changed since the stat; the descriptor's own type settles it.
  if (!S_ISREG(st.st_mode)) {
    close();
    return status::not_recognised("not a regular file");
  }
  return status::ok();
}

status input_file::identity(file_identity& out) const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return status::from_errno("fstat", errno);
  out = identity_from(st);
  return status::ok();
}

status input_file::read(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) {
      // Zero means the end of the file; a short count is handed on as it is, not topped up.
      got = static_cast<std::size_t>(n);
      return status::ok();
    }
    if (errno != EINTR) return status::from_errno("read", errno);
  }
}

status input_file::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const {
  got = 0;
  // Beyond off_t the cast below could turn negative, so such an offset answers like one past the
  // end: ok with got at 0.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return status::ok();
  while (true) {
    // pread leaves the file position alone, so read() carries on where it was.
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return status::ok();
    }
    if (errno != EINTR) return status::from_errno("pread", errno);
  }
}

std::optional<file_identity> identity_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

bool names_nothing(const std::filesystem::path& path) {
  if (path.empty()) return true;
  std::error_code ec;
  // With ec, a failure such as a denied folder yields another type instead of throwing, and counts
  // as existing. A dangling link counts as nothing.
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

bool is_link(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

status remove_file(const std::filesystem::path& path) {
  // unlink removes the entry itself: for a link, its target stays.
  if (::unlink(path.c_str()) != 0) return status::from_errno("unlink", errno);
  return status::ok();
}

}  // namespace veskador
