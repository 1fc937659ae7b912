// SPDX-License-Identifier: MIT
// Every decoder stops at once when its sink has enough: after the row the
// sink asked for it delivers nothing more, not a row, frame or detail, and
// returns ok; the rows it delivered are the whole decode's, byte for byte.
// The decoders that read a file as they go read only part of it then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/byte_source.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

// Records like recording_sink, and has enough once `rows` rows of the
// first frame have come; counts what comes after that.
class stopping_sink : public recording_sink {
 public:
  explicit stopping_sink(std::uint64_t rows) : rows_(rows) {}

  status begin_frame(const image_shape& shape) override {
    if (has_enough()) ++after_;
    return recording_sink::begin_frame(shape);
  }
  bool wants_pixels(const image_shape& shape) override {
    if (has_enough()) ++after_;
    return recording_sink::wants_pixels(shape);
  }
  void put_row(std::span<const std::uint8_t> row) override {
    if (has_enough()) ++after_;
    recording_sink::put_row(row);
    ++delivered_;
  }
  void add_detail(std::span<const std::uint8_t> bytes) override {
    if (has_enough()) ++after_;
    recording_sink::add_detail(bytes);
  }
  bool has_enough() const override { return delivered_ >= rows_; }

  // Calls of any kind after the sink had enough.
  int after() const { return after_; }
  std::uint64_t delivered() const { return delivered_; }

 private:
  std::uint64_t rows_;
  std::uint64_t delivered_ = 0;
  int after_ = 0;
};

// A source in memory that counts the bytes read from it.
class counting_source final : public byte_source {
 public:
  explicit counting_source(std::span<const std::uint8_t> data) : memory_(data) {}
  std::uint64_t size() const override { return memory_.size(); }
  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    read_ += buffer.size();
    return memory_.read_at(offset, buffer);
  }
  std::uint64_t read() const { return read_; }

 private:
  memory_source memory_;
  mutable std::uint64_t read_ = 0;
};

struct format_case {
  std::string name;
  bytes file;
  decode_function decode;
  streaming_decode_function streaming = nullptr;
};

picture textured(std::uint32_t width, std::uint32_t height, pixel_format format, std::uint8_t depth, unsigned seed) {
  return make_picture(width, height, format, depth, seed);
}

// `gif` (as encode_gif writes it) with every image marked interlaced: the
// same data then holds its rows pass by pass.
bytes interlaced_gif(bytes gif) {
  const auto table = [](std::uint8_t packed) { return packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0; };
  const auto skip_sub_blocks = [&](std::size_t at) {
    while (gif.at(at) != 0) at += gif.at(at) + std::size_t{1};
    return at + 1;
  };
  for (std::size_t at = 13 + table(gif.at(10)); gif.at(at) != 0x3B;) {
    if (gif.at(at) == 0x21) {
      at = skip_sub_blocks(at + 2);
    } else {
      gif.at(at + 9) |= 0x40;
      at = skip_sub_blocks(at + 10 + table(gif.at(at + 9)) + 1);
    }
  }
  return gif;
}

std::vector<format_case> cases() {
  constexpr std::uint32_t w = 48, h = 40;
  const picture rgb = textured(w, h, pixel_format::rgb, 8, 1);
  const picture second = textured(w, h, pixel_format::rgb, 8, 2);
  const picture palette = textured(w, h, pixel_format::palette, 8, 3);
  std::vector<format_case> c = {
      {"png", encode_png(rgb), decode_png, decode_png_streaming},
      {"png 16-bit grey", encode_png(textured(w, h, pixel_format::grey, 16, 4)), decode_png, decode_png_streaming},
      {"interlaced png", encode_png(rgb, {.interlaced = true}), decode_png, decode_png_streaming},
      {"jpeg", encode_jpeg(rgb, 90), decode_jpeg},
      {"progressive jpeg", encode_jpeg(rgb, 90, true), decode_jpeg},
      {"bmp", encode_bmp(rgb), decode_bmp, decode_bmp_streaming},
      {"top-down bmp", encode_bmp(rgb, true), decode_bmp, decode_bmp_streaming},
      {"gif of two frames", encode_gif({palette, textured(w, h, pixel_format::palette, 8, 5)}), decode_gif},
      {"interlaced gif of two frames",
       interlaced_gif(encode_gif({palette, textured(w, h, pixel_format::palette, 8, 5)})), decode_gif},
      {"tiff of two pages", encode_tiff({rgb, second}, {.rows_per_strip = 8}), decode_tiff, decode_tiff_streaming},
      {"lzw tiff", encode_tiff({rgb}, {.compression = COMPRESSION_LZW, .rows_per_strip = 4}), decode_tiff,
       decode_tiff_streaming},
      {"lossless webp", encode_webp_lossless(rgb), decode_webp, decode_webp_streaming},
      {"lossy webp", encode_webp_lossy(rgb, 80), decode_webp, decode_webp_streaming},
      {"webp animation", encode_webp_animation({rgb, second}), decode_webp, decode_webp_streaming},
      {"ico", encode_ico({encode_png(textured(32, 32, pixel_format::rgba, 8, 6))}), decode_ico},
      {"ppm", encode_pnm(rgb), decode_pnm, decode_pnm_streaming},
      {"plain pgm", encode_pnm(textured(w, h, pixel_format::grey, 8, 10), {.plain = true}), decode_pnm,
       decode_pnm_streaming},
      {"bmp with spare bits", encode_bmp_rgb32(rgb, bytes(std::size_t{w} * h, 7)), decode_bmp, decode_bmp_streaming},
      {"tiled tiff", encode_tiff({rgb, second}, {.tile_size = 16}), decode_tiff, decode_tiff_streaming},
      {"tiff of separate planes", encode_tiff({rgb, second}, {.rows_per_strip = 8, .separate_planes = true}),
       decode_tiff, decode_tiff_streaming},
      {"qoi", encode_qoi(rgb), decode_qoi, decode_qoi_streaming},
      {"dng", encode_raw(raw_layout::dng_lossless_strip, raw_mosaic(raw_layout::dng_lossless_strip, 64, 32, 7)),
       decode_raw},
      {"lossy webp with alpha", encode_webp_lossy(textured(w, h, pixel_format::rgba, 8, 11), 80), decode_webp,
       decode_webp_streaming},
      {"lossless webp with alpha", encode_webp_lossless(textured(w, h, pixel_format::rgba, 8, 12)), decode_webp,
       decode_webp_streaming},
      {"qoi with alpha", encode_qoi(textured(w, h, pixel_format::rgba, 8, 13)), decode_qoi, decode_qoi_streaming},
  };
  if (command_line_tools_available()) {
    const bytes png = encode_png(rgb);
    c.push_back({"heic", encode_with_tool(png, "in.png", "heif-enc -q 80 {in} -o {out}", "out.heic"), decode_heif});
    c.push_back({"avif", encode_with_tool(png, "in.png", "heif-enc -A -q 80 {in} -o {out}", "out.avif"), decode_heif});
    c.push_back({"jxl", encode_with_tool(png, "in.png", "cjxl -d 0 {in} {out}", "out.jxl"), decode_jxl});
    c.push_back({"jxl animation",
                 encode_with_tool(encode_gif({palette, textured(w, h, pixel_format::palette, 8, 5)}), "in.gif",
                                  "cjxl -d 0 {in} {out}", "out.jxl"),
                 decode_jxl});
    c.push_back({"jp2", encode_with_tool(png, "in.png", "opj_compress -i {in} -o {out}", "out.jp2"), decode_jpeg2000,
                 decode_jpeg2000_streaming});
    c.push_back({"j2k codestream", encode_with_tool(png, "in.png", "opj_compress -i {in} -o {out}", "out.j2k"),
                 decode_jpeg2000, decode_jpeg2000_streaming});
    // Three rows of tiles, decoded a band of them at a time.
    c.push_back({"tiled jp2", encode_with_tool(png, "in.png", "opj_compress -t 16,16 -n 4 -i {in} -o {out}", "out.jp2"),
                 decode_jpeg2000, decode_jpeg2000_streaming});
    c.push_back({"tiled j2k codestream",
                 encode_with_tool(png, "in.png", "opj_compress -t 16,16 -n 4 -i {in} -o {out}", "out.j2k"),
                 decode_jpeg2000, decode_jpeg2000_streaming});
  }
  return c;
}

TEST(EarlyStop, DecodersStopAtTheRowTheSinkHasEnoughAfter) {
  for (const format_case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.file.size(), 16u);
    const decoded whole = decode_with(c.decode, c.file);
    ASSERT_TRUE(whole.result.is_ok()) << whole.result.message();
    ASSERT_FALSE(whole.sink.frames.empty());
    const picture& first = whole.sink.frames[0];
    const std::size_t row = first.samples.size() / first.shape.height;
    for (const std::uint64_t rows : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{first.shape.height - 1},
                                     std::uint64_t{first.shape.height}}) {
      SCOPED_TRACE(::testing::Message() << "enough after " << rows << " rows");
      const auto check = [&](const status& result, const stopping_sink& sink) {
        EXPECT_TRUE(result.is_ok()) << result.message();
        EXPECT_EQ(sink.after(), 0) << "calls after the sink had enough";
        EXPECT_EQ(sink.delivered(), rows);
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_TRUE(std::equal(sink.frames[0].samples.begin(), sink.frames[0].samples.end(), first.samples.begin(),
                               first.samples.begin() + static_cast<long>(rows * row)));
      };
      stopping_sink sink(rows);
      check(c.decode(c.file, sink), sink);
      if (c.streaming != nullptr) {
        stopping_sink streamed(rows);
        const counting_source source(c.file);
        check(c.streaming(source, streamed), streamed);
      }
    }
  }
}

// `pic` as a JP2 of 64 x 64 tiles, by opj_compress; empty where the test
// program cannot run it.
bytes tiled_jp2(const picture& pic) {
  if (!command_line_tools_available()) return {};
  return encode_with_tool(encode_png(pic), "in.png", "opj_compress -t 64,64 -i {in} -o {out}", "out.jp2");
}

// What a decoder that reads as it goes leaves unread when the sink has
// enough after the first row of a tall picture.
TEST(EarlyStop, DecodersThatReadAsTheyGoReadLess) {
  const picture tall = make_picture(64, 512, pixel_format::rgb, 8, 9);
  const struct {
    const char* name;
    bytes file;
    streaming_decode_function decode;
  } cases[] = {
      {"png", encode_png(tall), decode_png_streaming},
      {"top-down bmp", encode_bmp(tall, true), decode_bmp_streaming},
      {"tiff", encode_tiff({tall}, {.rows_per_strip = 16}), decode_tiff_streaming},
      {"ppm", encode_pnm(tall), decode_pnm_streaming},
      {"lossy webp", encode_webp_lossy(tall, 80), decode_webp_streaming},
      {"lossless webp", encode_webp_lossless(tall), decode_webp_streaming},
      {"qoi", encode_qoi(tall), decode_qoi_streaming},
      // Eight rows of tiles: the first row's alone are decoded.
      {"tiled jp2", tiled_jp2(tall), decode_jpeg2000_streaming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) continue;  // made by a command-line encoder, which this test program cannot run
    stopping_sink sink(1);
    const counting_source source(c.file);
    EXPECT_TRUE(c.decode(source, sink).is_ok());
    EXPECT_LT(source.read(), c.file.size() / 4) << "of " << c.file.size();
  }
}

// WebP and JPEG 2000 files cut short below their first rows, where the
// container says how far they reach (a RIFF chunk longer than the file,
// the tile-parts of a codestream): corrupt from the decoders that read as
// they go though the sink has enough after 8 rows, as the whole decode
// finds them. Whole, they are ok.
TEST(EarlyStop, WebpAndJpeg2000CutShortBelowTheFirstRowsAreCorrupt) {
  const picture tall = make_picture(64, 512, pixel_format::rgb, 8, 14);
  const picture tall_rgba = make_picture(64, 512, pixel_format::rgba, 8, 15);
  const struct {
    const char* name;
    bytes file;
    streaming_decode_function decode;
  } cases[] = {
      {"lossy webp", encode_webp_lossy(tall, 80), decode_webp_streaming},
      {"lossless webp", encode_webp_lossless(tall), decode_webp_streaming},
      {"lossy webp with alpha", encode_webp_lossy(tall_rgba, 80), decode_webp_streaming},
      {"webp animation", encode_webp_animation({tall_rgba, make_picture(64, 512, pixel_format::rgba, 8, 16)}),
       decode_webp_streaming},
      {"tiled jp2", tiled_jp2(tall), decode_jpeg2000_streaming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) continue;  // made by a command-line encoder, which this test program cannot run
    const bytes cut(c.file.begin(), c.file.begin() + static_cast<long>(c.file.size() / 4 * 3));
    stopping_sink stopped(8);
    const status result = c.decode(memory_source(cut), stopped);
    EXPECT_EQ(result.which(), status::code::corrupt) << result.message();
    stopping_sink whole(8);
    EXPECT_TRUE(c.decode(memory_source(c.file), whole).is_ok());
    EXPECT_EQ(whole.delivered(), 8u);
  }
}

}  // namespace
}  // namespace veskador::testing
