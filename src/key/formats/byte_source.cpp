// SPDX-License-Identifier: MIT
#include "key/formats/byte_source.hpp"

#include <cstring>

namespace veskador {

// Copies from the borrowed bytes after a range check that subtracts rather than adds, so a huge
// offset cannot wrap around.
status memory_source::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset > data_.size() || buffer.size() > data_.size() - offset) return status::corrupt("data end early");
  if (!buffer.empty()) std::memcpy(buffer.data(), data_.data() + offset, buffer.size());
  return status::ok();
}

}  // namespace veskador
