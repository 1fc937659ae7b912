// SPDX-License-Identifier: MIT
// Writes a camera raw file as a camera would, for the benchmark: reads a
// photograph as a binary PPM (8-bit RGB) on standard input and writes a DNG
// to the path given: its sensor data a 16-bit red-green/green-blue mosaic of
// the photograph's own size (each site the matching channel, scaled to 14
// bits, with a black level of 512), uncompressed, and a preview of a tenth
// of its size in IFD0.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "encoders.hpp"

using namespace veskador;
using namespace veskador::testing;

namespace {

// A binary PPM's header value: skips white space and comments.
bool read_number(std::istream& in, std::uint32_t& out) {
  int c = in.get();
  while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = in.get();
    }
    c = in.get();
  }
  if (c < '0' || c > '9') return false;
  std::uint64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 100000) return false;
    c = in.get();
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.dng < photo.ppm\n", argv[0]);
    return 2;
  }
  std::cin >> std::noskipws;
  std::uint32_t width = 0, height = 0, maxval = 0;
  if (std::cin.get() != 'P' || std::cin.get() != '6' || !read_number(std::cin, width) ||
      !read_number(std::cin, height) || !read_number(std::cin, maxval) || maxval != 255 || width < 20 || height < 20) {
    std::fprintf(stderr, "%s: standard input is no 8-bit binary PPM\n", argv[0]);
    return 1;
  }
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  if (!std::cin.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
    std::fprintf(stderr, "%s: the PPM is cut short\n", argv[0]);
    return 1;
  }

  picture mosaic;
  mosaic.shape = {width, height, pixel_format::grey, 16, {}};
  mosaic.samples.resize(std::size_t{width} * height * 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red at even rows and columns, blue at odd ones, green elsewhere.
      const unsigned channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      const std::size_t at = std::size_t{y} * width + x;
      const unsigned value = 512 + rgb[at * 3 + channel] * 62u;
      mosaic.samples[at * 2] = static_cast<std::uint8_t>(value >> 8);
      mosaic.samples[at * 2 + 1] = static_cast<std::uint8_t>(value);
    }
  }

  picture preview;
  const std::uint32_t pw = width / 10, ph = height / 10;
  preview.shape = {pw, ph, pixel_format::rgb, 8, {}};
  preview.samples.resize(std::size_t{pw} * ph * 3);
  for (std::uint32_t y = 0; y < ph; ++y) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      for (unsigned c = 0; c < 3; ++c) {
        preview.samples[(std::size_t{y} * pw + x) * 3 + c] = rgb[(std::size_t{y} * 10 * width + x * 10) * 3 + c];
      }
    }
  }

  dng_options options;
  options.black_level = 512;
  options.white_level = 512 + 255 * 62;
  write_file(argv[1], encode_dng(preview, mosaic, options));
  return 0;
}
