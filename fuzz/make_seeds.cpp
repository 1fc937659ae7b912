// SPDX-License-Identifier: MIT
// Writes small pictures in every format and many of their variants into the
// folder named by its one argument: a starting corpus for the fuzz targets,
// made with the same encoders as the test fixtures.
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoders.hpp"

using namespace veskador;
using namespace veskador::testing;

// Draws a set of small pictures once, then runs them through the encoders with different options,
// so that one source picture reaches several containers, compressions and layouts. Each result
// goes straight to disk through one helper, which also keeps the count printed at the end. The
// steps after the pictures are made do not depend on each other, so a seed can be added or dropped
// alone as long as its file name stays unique.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int written = 0;
  // Captures by reference, so each call raises the count in main. A name used twice would still
  // count twice, though both calls write to one path.
  auto put = [&](const std::string& name, const bytes& data) {
    write_file(folder / name, data);
    ++written;
  };

  // A width of 13 is no multiple of 8, so packed rows end inside a byte: at 1 bit a row needs 13
  // bits, which take 2 bytes with 3 bits left over.
  const picture rgb = make_picture(13, 9, pixel_format::rgb);
  const picture rgba = make_picture(13, 9, pixel_format::rgba);
  const picture grey = make_picture(13, 9, pixel_format::grey);
  const picture grey16 = make_picture(13, 9, pixel_format::grey, 16);
  const picture grey_alpha = make_picture(13, 9, pixel_format::grey_alpha);
  const picture cmyk = make_picture(13, 9, pixel_format::cmyk);
  const picture palette1 = make_picture(13, 9, pixel_format::palette, 1);
  const picture palette4 = make_picture(13, 9, pixel_format::palette, 4);
  const picture palette8 = make_picture(13, 9, pixel_format::palette, 8);
  // Differs from palette8 only in the last argument, and serves as the second frame of two.gif.
  const picture palette8b = make_picture(13, 9, pixel_format::palette, 8, 2);
  const picture rgba_b = make_picture(13, 9, pixel_format::rgba, 8, 2);

  put("grey.jpg", encode_jpeg(grey, 80));
  put("rgb.jpg", encode_jpeg(rgb, 80));
  put("progressive.jpg", encode_jpeg(rgb, 80, true));

  put("rgb.png", encode_png(rgb));
  put("interlaced.png", encode_png(rgba, {true, 6, true}));
  put("palette.png", encode_png(palette4));
  put("grey16.png", encode_png(grey16));

  put("palette1.bmp", encode_bmp(palette1));
  put("palette4.bmp", encode_bmp(palette4));
  put("palette8.bmp", encode_bmp(palette8, true));
  put("rgb.bmp", encode_bmp(rgb));
  put("rgba.bmp", encode_bmp(rgba));

  put("one.gif", encode_gif({palette8}));
  put("two.gif", encode_gif({palette8, palette8b}));

  put("none.tif", encode_tiff({rgb}));
  // Nine rows at 4 to a strip give strips of 4, 4 and 1, so the last one is short.
  put("lzw.tif",
      encode_tiff({rgb}, {.compression = COMPRESSION_LZW, .rows_per_strip = 4, .predictor = PREDICTOR_HORIZONTAL}));
  put("deflate.tif", encode_tiff({rgba}, {.compression = COMPRESSION_ADOBE_DEFLATE, .big_endian = true}));
  put("packbits.tif", encode_tiff({grey_alpha}, {.compression = COMPRESSION_PACKBITS, .rows_per_strip = 3}));
  put("jpeg.tif", encode_tiff({make_picture(16, 16, pixel_format::rgb)}, {.compression = COMPRESSION_JPEG}));
  // TIFF tile sides must be multiples of 16, so the 13x9 picture sits in a single tile that is
  // padded on the right and below.
  put("tiled.tif", encode_tiff({grey16}, {.tile_size = 16, .big_endian = true}));
  // With separate planes each channel has its own strips: 5 and 4 rows for each of three channels,
  // six strips in all.
  put("planes.tif", encode_tiff({rgb}, {.compression = COMPRESSION_LZW, .rows_per_strip = 5, .separate_planes = true}));
  put("cmyk.tif", encode_tiff({cmyk}));
  put("palette.tif", encode_tiff({palette4}));
  put("grey2.tif", encode_tiff({make_picture(13, 9, pixel_format::grey, 2)}, {.compression = COMPRESSION_LZW}));
  put("pages.tif", encode_tiff({grey, grey}, {.compression = COMPRESSION_PACKBITS}));

  put("lossless.webp", encode_webp_lossless(rgba));
  put("lossy.webp", encode_webp_lossy(rgb, 75));
  put("animated.webp", encode_webp_animation({rgba, rgba_b}));

  put("raw.ppm", encode_pnm(rgb));
  put("plain.ppm", encode_pnm(rgb, {.plain = true, .comment = "# a comment"}));
  put("grey16.pgm", encode_pnm(grey16));
  put("bits.pbm", encode_pnm(make_picture(13, 9, pixel_format::grey, 1)));
  put("plain.pbm", encode_pnm(make_picture(13, 9, pixel_format::grey, 1), {.plain = true}));
  put("maxval100.pgm", encode_pnm(grey, {.maxval = 100}));
  put("rgba.pam", encode_pnm(rgba, {.pam = true}));
  put("grey-alpha.pam", encode_pnm(grey_alpha, {.pam = true}));

  put("rgb.qoi", encode_qoi(rgb));
  put("rgba.qoi", encode_qoi(rgba));

  put("png.ico", encode_ico({encode_png(rgba)}));
  // The second argument holds 117 mask bytes, one for each of the 13 x 9 pixels; the cursor below
  // passes ones instead of zeros.
  put("bitmap.ico", encode_ico({encode_icon_bitmap(rgb, bytes(13 * 9, 0))}));
  put("bitmap32.cur", encode_ico({encode_icon_bitmap(rgba, bytes(13 * 9, 1))}, true));
  put("two.ico", encode_ico({encode_png(rgba), encode_icon_bitmap(rgb, bytes(13 * 9, 0))}));

  const picture mosaic = make_picture(32, 24, pixel_format::grey, 16, 3);  // LibRaw takes no side under 22
  put("camera.dng", encode_dng(rgb, mosaic));
  // In DNG's colour numbering (0 red, 1 green, 2 blue) this pattern puts green and blue on the
  // first row, red and green on the second. The white level is the highest 14-bit value, 2^14 - 1.
  put("levels.dng", encode_dng(rgb, mosaic, {.cfa_pattern = {1, 2, 0, 1}, .black_level = 512, .white_level = 16383}));
  // Carries a maker's name as camera files do, but its picture is ordinary grey, not a mosaic
  // given to the DNG encoder.
  put("maker.tif", encode_tiff({grey16}, {.make = "Canon"}));

  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
