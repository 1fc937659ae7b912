// SPDX-License-Identifier: MIT
// input_file: one file open for reading, and the identity that tells files
// and their changes apart. Reading differs between POSIX and Windows
// (input_file_posix.cpp, input_file_win32.cpp); files are opened through
// their folder (open_folder.hpp), which hands out input_files. "Link"
// means, throughout the program, a symbolic link, or on Windows a symbolic
// link or a junction (any name-surrogate reparse point).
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

  // Identity of the open file as it was when opened.
  const file_identity& opened_identity() const { return opened_; }

  // Identity of the open file as it is now.
  status identity(file_identity& out) const;

  // Reads up to buffer.size() bytes from `offset`; `got` is 0 only at or
  // past the end of the file. Files are read only at offsets, so that the
  // digest's read and a decoder's reads of the same file do not meet in a
  // position (Windows moves it on such reads, POSIX does not).
  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const;

 private:
  friend class open_folder;  // opens files in itself

  void close();
  std::intptr_t handle_ = -1;
  file_identity opened_;
};

}  // namespace veskador
