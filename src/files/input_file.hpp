// file_access: the few file operations whose form differs between POSIX and
// Windows. Implemented in platform/file_access_posix.cpp and
// platform/file_access_win32.cpp; files are opened through their folder
// (open_folder.hpp). "Link" means, throughout the program, a symbolic link,
// or on Windows a symbolic link or a junction (any name-surrogate reparse
// point).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "support/status.hpp"

namespace veskador {

// Which file a path led to and what it held at one moment: the device and
// inode (volume serial and file index on Windows), size and modification
// time. Equal identities mean the same file, unchanged.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const file_identity&) const = default;
  // The same file on disk, whatever its content now.
  bool same_file(const file_identity& other) const { return device == other.device && inode == other.inode; }
};

struct file_ref;
class open_folder;

// A regular file opened for reading only. Closed when the object goes.
class input_file {
 public:
  input_file() = default;
  ~input_file();
  input_file(input_file&& other) noexcept;
  input_file& operator=(input_file&& other) noexcept;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens the file `file` names in its folder (following links). Anything
  // that is not a regular file (a folder, FIFO, socket or device) is
  // refused with not_recognised without blocking and without being read,
  // and without being opened at all when its folder's listing already said
  // so; a file that cannot be opened gives io_error. On success `*this`
  // owns the handle.
  status open(const file_ref& file);

  // Identity of the open file as it was when opened.
  const file_identity& opened_identity() const { return opened_; }

  // Identity of the open file as it is now.
  status identity(file_identity& out) const;

  // Reads up to buffer.size() bytes from the current position; `got` is 0
  // only at end of file.
  status read(std::span<std::uint8_t> buffer, std::size_t& got);

  // Reads up to buffer.size() bytes from `offset`; `got` is 0 only at or
  // past the end of the file. Where read goes on afterwards is unspecified
  // (POSIX leaves the position, Windows moves it): a file read at offsets is
  // read only that way from then on.
  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const;

 private:
  friend class open_folder;  // opens files in itself

  void close();
  std::intptr_t handle_ = -1;
  file_identity opened_;
};

// Whether the file system says that nothing at all is at `path` (following
// links). Other answers, a denied look-up included, are not "nothing". On
// Windows a drive typed alone ("D:", that drive's current folder) is
// something.
bool names_nothing(const std::filesystem::path& path);

}  // namespace veskador
