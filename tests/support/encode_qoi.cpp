// Writes QOI fixtures: the format's own encoding, every op in its place.
#include <array>
#include <stdexcept>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

// The default is opaque black, which is the pixel QOI takes as the one before the first.
struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const rgba&) const = default;
};

// Big-endian, as QOI's header wants its width and height.
void put32(bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

bytes encode_qoi(const picture& pic) {
  const image_shape& shape = pic.shape;
  if ((shape.format != pixel_format::rgb && shape.format != pixel_format::rgba) || shape.bit_depth != 8) {
    throw std::invalid_argument("encode_qoi: 8-bit RGB or RGBA only");
  }
  const std::size_t channels = channel_count(shape.format);
  bytes out{'q', 'o', 'i', 'f'};
  put32(out, shape.width);
  put32(out, shape.height);
  out.push_back(static_cast<std::uint8_t>(channels));
  out.push_back(0);

  std::array<rgba, 64> seen{};
  // QOI's table starts with all four channels zero, while the struct's default alpha is 255.
  // Without this, opaque black could be written as an index into a slot the decoder holds as
  // transparent.
  for (rgba& p : seen) p.a = 0;
  rgba previous;
  unsigned run = 0;
  const std::size_t pixels = std::size_t{shape.width} * shape.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = &pic.samples[i * channels];
    const rgba px{s[0], s[1], s[2], channels == 4 ? s[3] : std::uint8_t{255}};
    if (px == previous) {
      // Runs are stored less one and stop at 62, since 63 and 64 would give 0xfe and 0xff, the
      // tags of the RGB and RGBA ops. Testing for the last pixel flushes a run that reaches the
      // end of the picture.
      if (++run == 62 || i + 1 == pixels) {
        out.push_back(static_cast<std::uint8_t>(0xc0 | (run - 1)));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      out.push_back(static_cast<std::uint8_t>(0xc0 | (run - 1)));
      run = 0;
    }
    // The hash decides the slot: 10, 20, 30, 255 sums to 3145, which is 9 modulo 64. The index op
    // is then the byte 0x09, as its tag bits are 00.
    const unsigned slot = (px.r * 3u + px.g * 5u + px.b * 7u + px.a * 11u) % 64;
    if (seen[slot] == px) {
      out.push_back(static_cast<std::uint8_t>(slot));
    } else {
      seen[slot] = px;
      // The cast makes differences wrap as the decoder's byte sums do: from 255 to 0 is +1, not
      // -255.
      const int dr = static_cast<std::int8_t>(px.r - previous.r);
      const int dg = static_cast<std::int8_t>(px.g - previous.g);
      const int db = static_cast<std::int8_t>(px.b - previous.b);
      // The RGBA op is the one literal that carries alpha; the ops below keep the previous
      // pixel's.
      if (px.a != previous.a) {
        out.insert(out.end(), {0xff, px.r, px.g, px.b, px.a});
      } else if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
        // Differences of 1, 0, -1 are stored as 3, 2, 1 and give 0x79.
        out.push_back(static_cast<std::uint8_t>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
      } else if (dg >= -32 && dg <= 31 && dr - dg >= -8 && dr - dg <= 7 && db - dg >= -8 && db - dg <= 7) {
        // Red and blue are stored relative to green's change: dr 12, dg 10, db 9 gives 0xaa, then
        // 0xa7.
        out.push_back(static_cast<std::uint8_t>(0x80 | (dg + 32)));
        out.push_back(static_cast<std::uint8_t>((dr - dg + 8) << 4 | (db - dg + 8)));
      } else {
        out.insert(out.end(), {0xfe, px.r, px.g, px.b});
      }
    }
    previous = px;
  }
  // QOI's end marker: seven zero bytes and a one.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

}  // namespace veskador::testing
