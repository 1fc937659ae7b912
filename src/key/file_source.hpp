// SPDX-License-Identifier: MIT
// file_source: the bytes of a file kept open, as a byte_source that
// decoders read at offsets as they go (key/formats/byte_source.hpp).
#pragma once

#include <cstdint>
#include <span>

#include "files/input_file.hpp"
#include "key/formats/byte_source.hpp"
#include "support/status.hpp"

namespace veskador {

// The bytes of a file kept open, read at offsets as a decoder asks for
// them. The file holds `size` bytes, as it did when first read; fewer now
// means it changed.
class file_source final : public byte_source {
 public:
  file_source(const input_file& file, std::uint64_t size) : file_(file), size_(size) {}

  std::uint64_t size() const override { return size_; }

  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    if (offset > size_ || buffer.size() > size_ - offset) return status::corrupt("data end early");
    while (!buffer.empty()) {
      std::size_t got = 0;
      if (status s = file_.read_at(offset, buffer, got); !s.is_ok()) return s;
      if (got == 0) return status::io_error("file changed while read");
      buffer = buffer.subspan(got);
      offset += got;
    }
    return status::ok();
  }

 private:
  const input_file& file_;
  std::uint64_t size_;
};

}  // namespace veskador
