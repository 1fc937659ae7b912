// SPDX-License-Identifier: MIT
// byte_source: the bytes of a file as a decoder reads them, at any offset
// and a piece at a time, so that a file need not be held whole to be
// decoded: an open file (content_key.cpp), or bytes already in memory (an
// icon's embedded picture, tests, fuzz targets).
#pragma once

#include <cstdint>
#include <span>

#include "support/status.hpp"

namespace veskador {

class byte_source {
 public:
  virtual ~byte_source() = default;

  // How many bytes there are; fixed for the source's life.
  virtual std::uint64_t size() const = 0;

  // Fills `buffer` with the bytes from `offset` on. The caller keeps within
  // size(); a read that reaches past it anyway gives corrupt, and one the
  // system cannot complete (the file shrank, a disk error) io_error.
  virtual status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

// Bytes in memory, borrowed for the source's life.
class memory_source final : public byte_source {
 public:
  explicit memory_source(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t size() const override { return data_.size(); }
  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace veskador
