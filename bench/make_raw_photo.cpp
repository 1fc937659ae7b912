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
#include "ppm_input.hpp"

using namespace veskador;
using namespace veskador::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.dng < photo.ppm\n", argv[0]);
    return 2;
  }
  bench::ppm_photo photo;
  switch (bench::read_ppm(std::cin, 20, 100000, photo)) {
    case bench::ppm_read::ok:
      break;
    case bench::ppm_read::not_ppm:
      std::fprintf(stderr, "%s: standard input is no 8-bit binary PPM\n", argv[0]);
      return 1;
    case bench::ppm_read::cut_short:
      std::fprintf(stderr, "%s: the PPM is cut short\n", argv[0]);
      return 1;
  }
  const std::uint32_t width = photo.width, height = photo.height;
  const std::vector<std::uint8_t>& rgb = photo.rgb;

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
