// SPDX-License-Identifier: MIT
// POSIX implementation of open_folder.hpp: each folder is a descriptor, and
// everything in it is reached relative to that descriptor.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "files/file_identity_posix.hpp"
#include "files/open_folder.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

// A descriptor owned: closed when the object goes.
class owned_fd {
 public:
  explicit owned_fd(int fd = -1) : fd_(fd) {}
  ~owned_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  owned_fd(owned_fd&& other) noexcept : fd_(other.release()) {}
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  owned_fd& operator=(owned_fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder holding the last component of `path`, opened one component at
// a time (each relative to the one before), and that last component in
// `last`: for a path the system refuses whole as too long. -1 with errno
// set when a component cannot be opened.
owned_fd open_parent(const std::string& path, std::string& last) {
  std::string_view rest(path);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) {
    errno = ENAMETOOLONG;  // a single name too long: nothing to take apart
    return owned_fd();
  }
  last = std::string(rest.substr(slash + 1));
  rest = rest.substr(0, slash + 1);
  owned_fd folder(::open(rest.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (folder.get() >= 0) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return folder;
    const std::size_t end = rest.find('/');
    const std::string name(rest.substr(0, end));
    rest.remove_prefix(std::min(end, rest.size()));
    folder = owned_fd(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return folder;
}

// Whether the folder open as `fd` is on a file system whose operations go
// over a network (or through a user-space server, as FUSE's do: sshfs,
// rclone, a share mounted by a desktop), by the file system's magic number.
bool folder_on_share(int fd) {
  struct statfs about{};
  if (::fstatfs(fd, &about) != 0) return false;
  switch (static_cast<unsigned long>(about.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P (also WSL's Windows drives)
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x00C36400:  // Ceph
    case 0x0BD00BD0:  // Lustre
    case 0x564C:      // NCP
      return true;
    default:
      return false;
  }
}

entry_kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return entry_kind::folder;
  if (S_ISREG(mode)) return entry_kind::file;
  return entry_kind::other;
}

}  // namespace

folder_ptr open_folder::open_top(const fs::path& path) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  owned_fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0 && errno == ENAMETOOLONG) {
    std::string last;
    const owned_fd parent = open_parent(path.native(), last);
    if (parent.get() >= 0) fd = owned_fd(::openat(parent.get(), last.c_str(), flags));
  }
  if (fd.get() < 0) return nullptr;
  const bool share = folder_on_share(fd.get());
  return std::make_shared<const open_folder>(made_here(), path, fd.release(), share);
}

open_folder::~open_folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

folder_ptr open_folder::open_subfolder(const entry_name& name) const {
  // O_NOFOLLOW: a link (even one put there since the listing) is refused
  // with ELOOP rather than entered.
  owned_fd fd(::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  // Below a share everything is (and is not asked again: the question
  // would cost a round trip); below a local folder a mount may be one.
  const bool share = on_share_ || folder_on_share(fd.get());
  return std::make_shared<const open_folder>(made_here(), child_path(name), fd.release(), share);
}

std::optional<std::vector<folder_entry>> open_folder::list() const {
  // The listing reads through a descriptor of its own, so that the folder
  // keeps its descriptor and no listing buffer once listed.
  owned_fd listing(::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0));
  if (listing.get() < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return std::nullopt;
  listing.release();  // the DIR owns it now
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  ::rewinddir(dir);  // the two descriptors share one position

  std::vector<folder_entry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entry_kind kind = entry_kind::unknown;
    switch (entry->d_type) {
      case DT_DIR:
        kind = entry_kind::folder;
        break;
      case DT_REG:
        kind = entry_kind::file;
        break;
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        kind = entry_kind::other;
        break;
      default: {  // a link, or a file system that does not say
        struct stat st;
        if (::fstatat(static_cast<int>(handle_), entry->d_name, &st, 0) == 0) kind = kind_of(st.st_mode);
        break;
      }
    }
    entries.push_back({entry_name(name), kind});
  }
  if (errno != 0) return std::nullopt;
  return entries;
}

std::optional<file_identity> open_folder::identity_of(const entry_name& name) const {
  mode_t mode = 0;
  file_identity id;
  if (examine(static_cast<int>(handle_), name.c_str(), 0, mode, id) != 0) return std::nullopt;
  return id;
}

removal_result open_folder::remove_file(const entry_name& name, const file_identity& expected) const {
  if (identity_of(name) != expected) return removal_result::changed;
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0) return removal_result::refused;
  return removal_result::removed;
}

status open_folder::open_file(const entry_name& name, entry_kind kind, input_file& out) const {
  if (kind == entry_kind::other || kind == entry_kind::folder) return status::not_recognised("not a regular file");
  // O_NONBLOCK: should the entry have become a FIFO since it was listed,
  // opening it must still not wait for a writer.
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    // A socket cannot be opened at all: it is still no picture, not a
    // file that could not be read.
    const int err = errno;
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
      return status::not_recognised("not a regular file");
    return status::from_errno("open", err);
  }
  out.handle_ = fd;
  mode_t mode = 0;
  if (examine(fd, "", AT_EMPTY_PATH, mode, out.opened_) != 0) {
    const int err = errno;
    out.close();
    return status::from_errno("fstat", err);
  }
  if (!S_ISREG(mode)) {
    out.close();
    return status::not_recognised("not a regular file");
  }
  return status::ok();
}

void allow_many_open_folders() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<file_identity> identity_by_path(const fs::path& path) {
  mode_t mode = 0;
  file_identity id;
  if (examine(AT_FDCWD, path.c_str(), 0, mode, id) == 0) return id;
  if (errno != ENAMETOOLONG) return std::nullopt;
  std::string last;
  const owned_fd parent = open_parent(path.native(), last);
  if (parent.get() < 0 || examine(parent.get(), last.c_str(), 0, mode, id) != 0) return std::nullopt;
  return id;
}

bool names_nothing(const std::filesystem::path& path) {
  if (path.empty()) return true;
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace veskador
