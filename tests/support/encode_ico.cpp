// Writes ICO and CUR fixtures by hand: a directory over the images' data,
// and icon bitmaps (info header, palette, colour picture, AND mask).
#include "bmp_parts.hpp"
#include "encoders.hpp"

namespace veskador::testing {

using bmp::put16;
using bmp::put32;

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
  const unsigned bits = bmp::bits_for(shape, "encode_icon_bitmap");
  const std::uint32_t colours = bits <= 8 ? static_cast<std::uint32_t>(shape.palette.size() / 4) : 0;
  const std::uint32_t stride = bmp::stride_for(shape.width, bits);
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
  bmp::put_palette(out, shape, bits);
  bmp::put_rows(out, pic, bits, false);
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
