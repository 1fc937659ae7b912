// Writes uncompressed BMP fixtures by hand: palette pictures (1, 4 or 8
// bits) with a BITMAPINFOHEADER, 8-bit RGB as 24-bit BGR, 8-bit RGBA as
// 32-bit BGRA with a BITMAPV4HEADER carrying the masks.
#include "bmp_parts.hpp"
#include "encoders.hpp"

namespace veskador::testing {

using bmp::put16;
using bmp::put32;

bytes encode_bmp(const picture& pic, bool top_down) {
  const image_shape& shape = pic.shape;
  const unsigned bits = bmp::bits_for(shape, "encode_bmp");
  const std::uint32_t header_size = bits == 32 ? 108 : 40;
  const std::uint32_t colours = bits <= 8 ? static_cast<std::uint32_t>(shape.palette.size() / 4) : 0;
  const std::uint32_t offset = 14 + header_size + colours * 4;
  const std::uint32_t image_size = bmp::stride_for(shape.width, bits) * shape.height;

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
  bmp::put_palette(out, shape, bits);
  bmp::put_rows(out, pic, bits, top_down);
  return out;
}

}  // namespace veskador::testing
