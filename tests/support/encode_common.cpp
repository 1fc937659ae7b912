/*
 * Generates repeatable sample pictures and moves encoded bytes to and from disk. Sample values
 * depend only on the arguments, so equal calls give equal pictures and a different seed varies
 * them. File errors surface as std::runtime_error carrying the path.
 */
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "encoders.hpp"

namespace veskador::testing {

picture make_picture(std::uint32_t width, std::uint32_t height, pixel_format format, std::uint8_t bit_depth,
                     unsigned seed) {
  picture pic;
  pic.shape.width = width;
  pic.shape.height = height;
  pic.shape.format = format;
  pic.shape.bit_depth = bit_depth;
  if (format == pixel_format::palette) {
    for (unsigned i = 0; i < 16; ++i) {
      pic.shape.palette.insert(pic.shape.palette.end(),
                               {static_cast<std::uint8_t>(i * 16 + seed), static_cast<std::uint8_t>(255 - i * 8),
                                static_cast<std::uint8_t>(i * 5 + 3 * seed), 255});
    }
  }
  const std::size_t row = *row_size(pic.shape);
  pic.samples.resize(row * height);
  const unsigned max_value = bit_depth >= 8 ? 255 : (1u << bit_depth) - 1;
  // The palette has 16 entries whatever the depth, so indices stop at 15 even at 8 bits; at 1 bit
  // they stop at 1.
  const unsigned limit = format == pixel_format::palette ? std::min(15u, max_value) : max_value;
  for (std::size_t i = 0; i < pic.samples.size(); ++i) {
    // Mixes column, row and seed. With 9-byte rows and seed 0, i = 10 gives (70 + 13) ^ 1 = 82.
    const unsigned v = static_cast<unsigned>((i * 7 + i / row * 13 + seed * 31) ^ (i >> 3));
    pic.samples[i] = static_cast<std::uint8_t>(v % (limit + 1));
  }
  return pic;
}

picture single_colour(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  picture pic = make_picture(width, height, pixel_format::rgb);
  // The channels become level, level + 1 and level + 2, so swapped channels show up; levels above
  // 253 wrap.
  for (std::size_t i = 0; i < pic.samples.size(); ++i) pic.samples[i] = static_cast<std::uint8_t>(level + i % 3);
  return pic;
}

void write_file(const std::filesystem::path& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open also leaves the stream failed, so this one check covers opening and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace veskador::testing
