// Big-endian 32-bit fields read and patched in place, for tests that edit
// the boxes and markers of encoded files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoders.hpp"

namespace veskador::testing {

inline std::uint32_t load_be32(const bytes& data, std::size_t at) {
  return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
         data[at + 3];
}

inline void put_be32(bytes& data, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace veskador::testing
