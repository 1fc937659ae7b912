// Encoders that make test fixtures on the fly with the codec libraries' own
// writers (BMP, PNM, QOI and ICO by hand), from pictures given in the
// decoders' sample layout, and a way to run the codecs' command-line
// encoders on such files.
#pragma once

#include <tiff.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pixels.hpp"

namespace veskador::testing {

using bytes = std::vector<std::uint8_t>;

// A picture as the decoders deliver it: `samples` holds height rows of
// row_size(shape) bytes (16-bit samples big-endian, sub-8-bit samples one
// per byte), `shape.palette` RGBA entries for palette pictures.
struct picture {
  image_shape shape;
  bytes samples;
};

// A width x height picture of `format` and `bit_depth` whose samples follow
// a pattern seeded by `seed` (different seeds give different samples).
// Palette pictures get a 16-entry palette.
picture make_picture(std::uint32_t width, std::uint32_t height, pixel_format format, std::uint8_t bit_depth = 8,
                     unsigned seed = 1);

// A width x height RGB picture of one colour: red `level`, green
// level + 1, blue level + 2.
picture single_colour(std::uint32_t width, std::uint32_t height, std::uint8_t level);

struct png_options {
  bool interlaced = false;
  int compression_level = 6;
  bool text_chunk = false;  // adds a tEXt comment
};
bytes encode_png(const picture& pic, const png_options& options = {});

// Baseline (or progressive) JPEG of an 8-bit grey or RGB picture.
bytes encode_jpeg(const picture& pic, int quality = 90, bool progressive = false);

// Uncompressed BMP with a BITMAPINFOHEADER: 1/4/8-bit palette, 24-bit RGB
// or 32-bit (RGBA with alpha, written as BGRA with a V4 header).
bytes encode_bmp(const picture& pic, bool top_down = false);

// GIF of one or more 8-bit palette frames of the same size.
bytes encode_gif(const std::vector<picture>& frames);

// How encode_tiff lays a file out; the defaults give one uncompressed,
// little-endian strip per page, the directory after the pixel data.
struct tiff_options {
  int compression = COMPRESSION_NONE;  // a COMPRESSION_* value
  std::uint32_t rows_per_strip = 0;    // 0: one strip
  std::uint32_t tile_size = 0;         // 0: strips; else square tiles, a multiple of 16
  bool separate_planes = false;
  bool big_endian = false;
  bool min_is_white = false;              // grey photometric MINISWHITE (samples kept)
  int predictor = PREDICTOR_NONE;         // a PREDICTOR_* value
  int sample_format = SAMPLEFORMAT_UINT;  // a SAMPLEFORMAT_* value
  bool directory_first = false;           // the directory before the pixel data
};
// TIFF with one page per picture (grey, grey+alpha, RGB, RGBA, CMYK at 8
// or 16 bits; 1/2/4-bit grey and palette).
bytes encode_tiff(const std::vector<picture>& pages, const tiff_options& options = {});

// PNM of a picture, written by hand. Without `pam`: PBM for 1-bit grey
// unless a maxval is given (with PBM's 1 for black), else PGM for grey and
// PPM for RGB, plain (text)
// or raw. With `pam`: P7 of grey, grey+alpha, RGB or RGBA, the tuple type
// the natural one unless given. maxval 0 means 2^bit_depth - 1; samples are
// written as they are, so they must fit the maxval given.
struct pnm_options {
  bool plain = false;
  bool pam = false;
  std::uint32_t maxval = 0;
  std::string tuple_type = {};
  std::string comment = {};  // a comment line after the magic number, if not empty
};
bytes encode_pnm(const picture& pic, const pnm_options& options = {});

// QOI of an 8-bit RGB or RGBA picture, with every op the pixels call for.
bytes encode_qoi(const picture& pic);

// ICO (or CUR) holding the given images' data, in this order.
bytes encode_ico(const std::vector<bytes>& images, bool cursor = false);
// The bitmap of an icon image: info header (height doubled), palette,
// colour picture, AND mask. The picture is 1/4/8-bit palette, 8-bit RGB
// (24-bit) or RGBA (32-bit); `mask` holds one byte per pixel, top row
// first, 1 for a masked pixel.
bytes encode_icon_bitmap(const picture& pic, const bytes& mask);

// Lossless WebP of an 8-bit RGB or RGBA picture.
bytes encode_webp_lossless(const picture& pic);
// Lossy WebP of an 8-bit RGB picture, from libwebp's simple encoder.
bytes encode_webp_lossy(const picture& pic, int quality);
// Lossless animated WebP of 8-bit RGBA frames of the same size.
bytes encode_webp_animation(const std::vector<picture>& frames);

// What a command-line encoder makes of `input`: the input is written to a
// temporary folder as `input_name`, `command` (a shell command naming the
// input as {in} and the output as {out}) runs there with its output
// silenced, and the file it wrote as `output_name` is returned. Empty when
// the command fails or writes nothing.
bytes encode_with_tool(const bytes& input, const std::string& input_name, const std::string& command,
                       const std::string& output_name);

// Whether this test program can run the command-line encoders and tools
// (heif-enc, cjxl, opj_compress, netpbm). A Windows test program under Wine
// cannot, and the tests that need them skip there.
bool command_line_tools_available();
#define VESKADOR_SKIP_WITHOUT_TOOLS() \
  if (!::veskador::testing::command_line_tools_available()) GTEST_SKIP() << "needs the command-line encoders"

void write_file(const std::filesystem::path& path, const bytes& data);
bytes read_file(const std::filesystem::path& path);

}  // namespace veskador::testing
