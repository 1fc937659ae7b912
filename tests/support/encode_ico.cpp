// Writes ICO and CUR fixtures by hand: a directory over the images' data,
// and icon bitmaps (info header, palette, colour picture, AND mask).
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

bytes encode_ico(const std::vector<bytes>& images, bool cursor) {
  bytes out;
  put16(out, 0);
  put16(out, cursor ? 2 : 1);
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const bytes& image : images) {
    out.insert(out.end(), {0, 0, 0, 0});  // 256 x 256, no colour count: each image's own header rules
    put16(out, cursor ? 3 : 1);           // planes, or the hot spot's x
    put16(out, cursor ? 4 : 32);          // bit count, or the hot spot's y
    put32(out, static_cast<std::uint32_t>(image.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bytes encode_icon_bitmap(const picture& pic, const bytes& mask) {
  const image_shape& shape = pic.shape;
  unsigned bits = 0;
  if (shape.format == pixel_format::palette && (shape.bit_depth == 1 || shape.bit_depth == 4 || shape.bit_depth == 8)) {
    bits = shape.bit_depth;
  } else if (shape.format == pixel_format::rgb && shape.bit_depth == 8) {
    bits = 24;
  } else if (shape.format == pixel_format::rgba && shape.bit_depth == 8) {
    bits = 32;
  } else {
    throw std::invalid_argument("encode_icon_bitmap: pixel format not written");
  }
  const std::uint32_t colours = bits <= 8 ? static_cast<std::uint32_t>(shape.palette.size() / 4) : 0;
  const std::uint32_t stride = (shape.width * bits + 31) / 32 * 4;
  const std::uint32_t mask_stride = (shape.width + 31) / 32 * 4;

  bytes out;
  put32(out, 40);
  put32(out, shape.width);
  put32(out, shape.height * 2);
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);
  put32(out, (stride + mask_stride) * shape.height);
  put32(out, 0);
  put32(out, 0);
  put32(out, colours);
  put32(out, 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* c = &shape.palette[std::size_t{i} * 4];
    out.insert(out.end(), {c[2], c[1], c[0], 0});
  }
  const std::size_t row = *row_size(shape);
  for (std::uint32_t y = shape.height; y-- > 0;) {
    const std::uint8_t* s = &pic.samples[y * row];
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
  for (std::uint32_t y = shape.height; y-- > 0;) {
    bytes stored(mask_stride, 0);
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      stored[x / 8] |= static_cast<std::uint8_t>((mask[std::size_t{y} * shape.width + x] & 1) << (7 - x % 8));
    }
    out.insert(out.end(), stored.begin(), stored.end());
  }
  return out;
}

}  // namespace veskador::testing
