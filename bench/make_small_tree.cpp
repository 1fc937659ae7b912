// SPDX-License-Identifier: MIT
// Writes the small-files benchmark tree into the folder given as argument:
// 3,000 small pictures (32 to 160 pixels a side; PNG, JPEG, GIF and WebP)
// of which a quarter are byte copies and some are lossless re-encodings of
// another file's samples, plus 300 text files, spread over 30 folders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "encoders.hpp"

namespace fs = std::filesystem;
using namespace veskador;
using namespace veskador::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const fs::path top = argv[1];
  constexpr unsigned pictures = 3000;
  constexpr unsigned folders = 30;
  std::vector<fs::path> written;  // the distinct pictures so far
  unsigned seed = 1;
  for (unsigned i = 0; i < pictures; ++i) {
    const fs::path folder = top / ("album" + std::to_string(i % folders));
    fs::create_directories(folder);
    const std::string name = "img" + std::to_string(i);
    if (i % 4 == 3 && !written.empty()) {
      // A byte copy of an earlier picture, as a backup would hold.
      const fs::path& source = written[(i * 7919u) % written.size()];
      fs::copy_file(source, folder / (name + source.extension().string()));
      continue;
    }
    const std::uint32_t width = 32 + (i * 37) % 129;
    const std::uint32_t height = 32 + (i * 53) % 129;
    ++seed;
    fs::path path;
    switch (i % 8) {
      case 0:
      case 1:
        path = folder / (name + ".jpg");
        write_file(path, encode_jpeg(make_picture(width, height, pixel_format::rgb, 8, seed), 85));
        break;
      case 2:
      case 4:
        path = folder / (name + ".png");
        write_file(path, encode_png(make_picture(width, height, pixel_format::rgb, 8, seed)));
        break;
      case 5: {
        // The same samples as PNG and as lossless WebP: one picture.
        const picture pic = make_picture(width, height, pixel_format::rgba, 8, seed);
        path = folder / (name + ".png");
        write_file(path, encode_png(pic));
        write_file(folder / (name + "-export.webp"), encode_webp_lossless(pic));
        break;
      }
      case 6:
        path = folder / (name + ".gif");
        write_file(path, encode_gif({make_picture(width, height, pixel_format::palette, 8, seed)}));
        break;
      default:
        path = folder / (name + ".webp");
        write_file(path, encode_webp_lossless(make_picture(width, height, pixel_format::rgb, 8, seed)));
        break;
    }
    written.push_back(path);
  }
  for (unsigned i = 0; i < 300; ++i) {
    const fs::path path = top / ("album" + std::to_string(i % folders)) / ("notes" + std::to_string(i) + ".txt");
    write_file(path, bytes(200 + i * 13 % 4000, static_cast<std::uint8_t>('a' + i % 26)));
  }
  return 0;
}
