// Writes uncompressed BMP fixtures by hand: palette pictures (1, 4 or 8
// bits) with a BITMAPINFOHEADER, 8-bit RGB as 24-bit BGR, 8-bit RGBA as
// 32-bit BGRA with a BITMAPV4HEADER carrying the masks.
#include <stdexcept>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

void put16(bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

bytes encode_bmp(const picture& pic, bool top_down) {
  const image_shape& shape = pic.shape;
  unsigned bits = 0;
  if (shape.format == pixel_format::palette && (shape.bit_depth == 1 || shape.bit_depth == 4 || shape.bit_depth == 8)) {
    bits = shape.bit_depth;
  } else if (shape.format == pixel_format::rgb && shape.bit_depth == 8) {
    bits = 24;
  } else if (shape.format == pixel_format::rgba && shape.bit_depth == 8) {
    bits = 32;
  } else {
    throw std::invalid_argument("encode_bmp: pixel format not written");
  }
  const std::uint32_t header_size = bits == 32 ? 108 : 40;
  const std::uint32_t colours = bits <= 8 ? static_cast<std::uint32_t>(shape.palette.size() / 4) : 0;
  const std::uint32_t offset = 14 + header_size + colours * 4;
  const std::uint32_t stride = (shape.width * bits + 31) / 32 * 4;
  const std::uint32_t image_size = stride * shape.height;

  bytes out;
  out.push_back('B');
  out.push_back('M');
  put32(out, offset + image_size);
  put32(out, 0);
  put32(out, offset);
  put32(out, header_size);
  put32(out, shape.width);
  put32(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(shape.height)) : shape.height);
  put16(out, 1);
  put16(out, bits);
  put32(out, bits == 32 ? 3 : 0);  // BI_BITFIELDS for the RGBA masks
  put32(out, image_size);
  put32(out, 2835);
  put32(out, 2835);
  put32(out, colours);
  put32(out, 0);
  if (bits == 32) {
    for (std::uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) put32(out, mask);
    put32(out, 0x73524742);                      // 'sRGB'
    for (int i = 0; i < 12; ++i) put32(out, 0);  // endpoints and gamma, unused
  }
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* c = &shape.palette[std::size_t{i} * 4];
    out.insert(out.end(), {c[2], c[1], c[0], 0});
  }

  const std::size_t row = *row_size(shape);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const std::uint32_t source = top_down ? y : shape.height - 1 - y;
    const std::uint8_t* s = &pic.samples[source * row];
    bytes stored(stride, 0);
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      if (bits < 8) {
        const unsigned per_byte = 8 / bits;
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
  return out;
}

}  // namespace veskador::testing
