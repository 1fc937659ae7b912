/*
 * Turns pictures into little-endian fields, palette entries and padded rows, all appended to a
 * buffer the caller owns. The depth from bits_for drives the stride, the palette and the packing,
 * so one value must be passed to all three. 32-bit fields go out as two 16-bit halves, low half
 * first.
 */
#include "bmp_parts.hpp"

#include <stdexcept>
#include <string>

namespace veskador::testing::bmp {

void put16(bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

unsigned bits_for(const image_shape& shape, const char* writer) {
  if (shape.format == pixel_format::palette && (shape.bit_depth == 1 || shape.bit_depth == 4 || shape.bit_depth == 8)) {
    return shape.bit_depth;
  }
  if (shape.format == pixel_format::rgb && shape.bit_depth == 8) return 24;
  if (shape.format == pixel_format::rgba && shape.bit_depth == 8) return 32;
  throw std::invalid_argument(std::string(writer) + ": pixel format not written");
}

// Rounds up to whole 32-bit words: 3 pixels at 24 bits make 72 bits, so 3 words or 12 bytes.
std::uint32_t stride_for(std::uint32_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

void put_palette(bytes& out, const image_shape& shape, unsigned bits) {
  if (bits > 8) return;
  for (std::size_t i = 0; i + 4 <= shape.palette.size(); i += 4) {
    const std::uint8_t* c = &shape.palette[i];
    out.insert(out.end(), {c[2], c[1], c[0], 0});
  }
}

void put_rows(bytes& out, const picture& pic, unsigned bits, bool top_down) {
  const image_shape& shape = pic.shape;
  const std::size_t row = *row_size(shape);
  const std::uint32_t stride = stride_for(shape.width, bits);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const std::uint32_t source = top_down ? y : shape.height - 1 - y;
    const std::uint8_t* s = &pic.samples[source * row];
    bytes stored(stride, 0);
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      if (bits < 8) {
        const unsigned per_byte = 8 / bits;
        // Samples hold one index per byte, and the leftmost pixel takes the highest bits. At 4
        // bits, x = 0 shifts by 4 and x = 1 by 0. The OR needs the row to start zeroed.
        stored[x / per_byte] |= static_cast<std::uint8_t>(s[x] << (8 - bits * (x % per_byte + 1)));
      } else if (bits == 8) {
        stored[x] = s[x];
      } else {
        const std::size_t n = bits / 8;
        stored[x * n] = s[x * n + 2];
        stored[x * n + 1] = s[x * n + 1];
        stored[x * n + 2] = s[x * n];
        if (n == 4) stored[x * n + 3] = s[x * n + 3];
      }
    }
    out.insert(out.end(), stored.begin(), stored.end());
  }
}

}  // namespace veskador::testing::bmp
