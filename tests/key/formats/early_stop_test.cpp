// SPDX-License-Identifier: MIT
// Every decoder stops at once when its sink has enough: after the row the
// sink asked for it delivers nothing more, not a row, frame or detail, and
// returns ok; the rows it delivered are the whole decode's, byte for byte.
// The decoders that read a file as they go read only part of it then, and
// otherwise give what the decoders of files in memory give, damaged files
// included; when a read fails, the source's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/byte_source.hpp"
#include "key/formats/decoders.hpp"
#include "key/formats/format_table.hpp"
#include "key/formats/whole_first.hpp"
#include "key/sniff.hpp"
#include "recording_sink.hpp"
#include "sample_files.hpp"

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

// A source in memory whose reads fail once they reach `from`, as a disk
// that gives up does.
class failing_source final : public byte_source {
 public:
  failing_source(std::span<const std::uint8_t> data, std::uint64_t from) : memory_(data), from_(from) {}
  std::uint64_t size() const override { return memory_.size(); }
  status read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
    if (offset + buffer.size() > from_) return status::io_error("the disk gave up");
    return memory_.read_at(offset, buffer);
  }

 private:
  memory_source memory_;
  std::uint64_t from_;
};

// `jpeg` with an APP1 segment of `size` bytes of `fill` after its SOI
// marker: libjpeg passes over its body.
bytes with_app1(bytes jpeg, std::size_t size, std::uint8_t fill = 0x45) {
  bytes segment = {0xFF, 0xE1, static_cast<std::uint8_t>((size + 2) >> 8), static_cast<std::uint8_t>(size + 2)};
  segment.resize(segment.size() + size, fill);
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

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
      {"jpeg", encode_jpeg(rgb, 90), decode_jpeg, decode_jpeg_streaming},
      {"jpeg 4:4:4", encode_jpeg(rgb, 90, false, true), decode_jpeg, decode_jpeg_streaming},
      {"grey jpeg", encode_jpeg(textured(w, h, pixel_format::grey, 8, 11), 90), decode_jpeg, decode_jpeg_streaming},
      {"progressive jpeg", encode_jpeg(rgb, 90, true), decode_jpeg, decode_jpeg_streaming},
      {"bmp", encode_bmp(rgb), decode_bmp, decode_bmp_streaming},
      {"top-down bmp", encode_bmp(rgb, true), decode_bmp, decode_bmp_streaming},
      {"gif", encode_gif({palette}), decode_gif, decode_gif_streaming},
      {"gif of two frames", encode_gif({palette, textured(w, h, pixel_format::palette, 8, 5)}), decode_gif,
       decode_gif_streaming},
      {"interlaced gif of two frames",
       interlaced_gif(encode_gif({palette, textured(w, h, pixel_format::palette, 8, 5)})), decode_gif,
       decode_gif_streaming},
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
      {"jpeg", encode_jpeg(tall, 90), decode_jpeg_streaming},
      {"jpeg 4:4:4", encode_jpeg(tall, 90, false, true), decode_jpeg_streaming},
      {"jpeg after a large APP1 segment", with_app1(encode_jpeg(tall, 90), 40000), decode_jpeg_streaming},
      {"gif", encode_gif({make_picture(64, 512, pixel_format::palette, 8, 9)}), decode_gif_streaming},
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

// Files cut short below their first rows: a decoder that stops when the
// sink has enough after 8 rows still finds the file damaged where the
// container says how far it reaches (chunks, strips and tiles, pixel data,
// boxes), as the whole decode would; the whole file, stopped alike, is ok
// and, for the decoders that read as they go, mostly unread. What the
// whole decode keeps as bytes after the end is no damage either way.
TEST(EarlyStop, FilesCutShortBelowTheFirstRowsAreCorrupt) {
  const picture tall = make_picture(256, 1024, pixel_format::rgb, 8, 11);
  const picture other = make_picture(256, 1024, pixel_format::rgb, 8, 12);
  const auto part = [](const bytes& file, std::size_t keep) {
    return bytes(file.begin(), file.begin() + static_cast<long>(keep));
  };
  const auto plus = [](bytes file, const std::string& rest) {
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
  };
  struct cut_case {
    std::string name;
    bytes whole;
    bytes cut;  // empty: `whole` with bytes after its end, which stay no damage
    streaming_decode_function streaming = nullptr;
    decode_function decode = nullptr;  // for the decoders that take the file whole
    bool reads_little = true;          // of the whole file, when streamed
  };
  std::vector<cut_case> cases;
  const auto streamed = [&](std::string name, bytes whole, streaming_decode_function decode, bool reads_little = true) {
    bytes cut = part(whole, whole.size() / 4 * 3);
    cases.push_back({std::move(name), std::move(whole), std::move(cut), decode, nullptr, reads_little});
  };
  streamed("png", encode_png(tall), decode_png_streaming);
  // Its rows are only known once every pass is in.
  streamed("interlaced png", encode_png(tall, {.interlaced = true}), decode_png_streaming, false);
  streamed("bottom-up bmp", encode_bmp(tall), decode_bmp_streaming);
  {
    // The file and image sizes in its header cleared: the pixel data's
    // extent alone tells the cut.
    bytes bmp = encode_bmp(tall);
    std::fill_n(bmp.begin() + 2, 4, 0);
    std::fill_n(bmp.begin() + 34, 4, 0);
    streamed("bottom-up bmp without its sizes", std::move(bmp), decode_bmp_streaming);
  }
  streamed("tiff of strips", encode_tiff({tall}, {.rows_per_strip = 16, .directory_first = true}),
           decode_tiff_streaming);
  streamed("tiff of one strip", encode_tiff({tall}, {.directory_first = true}), decode_tiff_streaming);
  streamed("lzw tiff",
           encode_tiff({tall}, {.compression = COMPRESSION_LZW, .rows_per_strip = 16, .directory_first = true}),
           decode_tiff_streaming);
  streamed("tiled tiff", encode_tiff({tall}, {.tile_size = 16, .directory_first = true}), decode_tiff_streaming);
  streamed("tiff of separate planes",
           encode_tiff({tall}, {.rows_per_strip = 16, .separate_planes = true, .directory_first = true}),
           decode_tiff_streaming);
  // Two pages, cut in the first one's strips below the first rows. (A cut
  // in a later page is not looked for: the whole decode reads later pages
  // only while its budget lasts.)
  {
    const bytes two = encode_tiff({tall, other}, {.rows_per_strip = 16, .directory_first = true});
    cases.push_back({"tiff of two pages", two, part(two, two.size() / 3), decode_tiff_streaming});
  }
  cases.push_back({"png with bytes after IEND", plus(encode_png(tall), "trailing"), {}, decode_png_streaming});
  if (command_line_tools_available()) {
    const bytes png = encode_png(make_picture(64, 48, pixel_format::rgb, 8, 13));
    // `file` and a box of `type` after it, as a motion photo's video
    // follows the picture, cut 100 bytes into that box.
    const auto box_cut = [&](std::string name, const bytes& file, const char* type, decode_function decode) {
      ASSERT_FALSE(file.empty()) << name;
      bytes whole = file;
      const std::uint8_t header[] = {0, 0, 0x10, 0};
      whole.insert(whole.end(), std::begin(header), std::end(header));
      whole.insert(whole.end(), type, type + 4);
      whole.resize(file.size() + 0x1000, 7);
      cases.push_back({std::move(name), whole, part(whole, file.size() + 100), nullptr, decode});
    };
    // A container whose last box, holding the data that come after the
    // first frame's, loses its last 20 bytes.
    const auto end_cut = [&](std::string name, const bytes& file, decode_function decode) {
      ASSERT_FALSE(file.empty()) << name;
      cases.push_back({std::move(name), file, part(file, file.size() - 20), nullptr, decode});
    };
    // A phone's trailer after the boxes, which are whole.
    const std::string trailer = std::string("MotionPhoto_Data") + std::string(200, '\x11');
    const bytes heic = encode_with_tool(png, "in.png", "heif-enc -q 80 {in} -o {out}", "out.heic");
    const bytes avif = encode_with_tool(png, "in.png", "heif-enc -A -q 80 {in} -o {out}", "out.avif");
    box_cut("heic, a video box after the picture", heic, "mpvd", decode_heif);
    box_cut("avif, a free box after the picture", avif, "free", decode_heif);
    // The same picture twice: the second image's data end the file.
    end_cut("heic of two images", encode_with_tool(png, "in.png", "heif-enc -q 80 {in} {in} -o {out}", "out.heic"),
            decode_heif);
    cases.push_back({"heic with a trailer", plus(heic, trailer), {}, nullptr, decode_heif});
    const bytes jxl = encode_with_tool(png, "in.png", "cjxl -d 0 --container=1 {in} {out}", "out.jxl");
    ASSERT_GE(jxl.size(), 12u);
    ASSERT_EQ(jxl[11], '\n') << "not a container";
    box_cut("jxl container, an Exif box after the codestream", jxl, "Exif", decode_jxl);
    const bytes gif = encode_gif(
        {make_picture(64, 48, pixel_format::palette, 8, 14), make_picture(64, 48, pixel_format::palette, 8, 15)});
    end_cut("jxl container of an animation",
            encode_with_tool(gif, "in.gif", "cjxl -d 0 --container=1 {in} {out}", "out.jxl"), decode_jxl);
    cases.push_back({"jxl container with a trailer", plus(jxl, trailer), {}, nullptr, decode_jxl});
  }
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decode = [&](const bytes& file, frame_sink& sink, std::uint64_t* read) {
      if (c.streaming == nullptr) return c.decode(file, sink);
      const counting_source source(file);
      const status result = c.streaming(source, sink);
      if (read != nullptr) *read = source.read();
      return result;
    };
    if (!c.cut.empty()) {
      stopping_sink sink(8);
      const status result = decode(c.cut, sink, nullptr);
      EXPECT_EQ(result.which(), status::code::corrupt) << result.message();
    }
    stopping_sink sink(8);
    std::uint64_t read = 0;
    const status result = decode(c.whole, sink, &read);
    EXPECT_TRUE(result.is_ok()) << result.message();
    EXPECT_EQ(sink.delivered(), 8u);
    if (c.streaming != nullptr && c.reads_little) {
      EXPECT_LT(read, c.whole.size() / 8) << "of " << c.whole.size();
    }
    if (c.cut.empty()) {
      recording_sink whole;
      EXPECT_TRUE(decode(c.whole, whole, nullptr).is_ok()) << "the whole decode";
    }
  }
}

// The decoders that read as they go, over damaged files: read a growing
// piece at a time, the same frames, rows, details and status (its message
// too) as the decoder of the same format gives for the file in memory.
// JPEG's pair shares its code but not its input: libjpeg given the whole
// file at once counted other extraneous bytes before a marker.
TEST(EarlyStop, DecodersThatReadAsTheyGoGiveWhatTheMemoryOnesGive) {
  const picture rgb = make_picture(48, 40, pixel_format::rgb, 8, 1);
  const picture palette = make_picture(48, 40, pixel_format::palette, 8, 3);
  const picture palette2 = make_picture(48, 40, pixel_format::palette, 8, 4);
  const bytes jpeg = encode_jpeg(rgb, 90);
  const std::string rest(70000, '\x5A');  // more than one piece of a detail read from the file
  const struct {
    const char* name;
    std::vector<bytes> seeds;
    decode_function decode;
    streaming_decode_function streaming;
    std::size_t keep;  // the signature
  } cases[] = {
      {"jpeg",
       {jpeg, encode_jpeg(rgb, 90, false, true), encode_jpeg(make_picture(48, 40, pixel_format::grey), 90),
        encode_jpeg(rgb, 90, true), with_app1(jpeg, 3000)},
       decode_jpeg,
       decode_jpeg_streaming,
       3},
      {"gif",
       {encode_gif({palette, palette2}), interlaced_gif(encode_gif({palette})),
        encode_gif({make_picture(64, 3, pixel_format::palette, 8, 5)})},
       decode_gif,
       decode_gif_streaming,
       6},
  };
  const auto expect_alike = [](const decoded& memory, const decoded& streamed) {
    EXPECT_EQ(streamed.result.which(), memory.result.which());
    EXPECT_EQ(streamed.result.message(), memory.result.message());
    ASSERT_EQ(streamed.sink.frames.size(), memory.sink.frames.size());
    for (std::size_t i = 0; i < memory.sink.frames.size(); ++i) {
      expect_same_picture(memory.sink.frames[i], streamed.sink.frames[i]);
    }
    EXPECT_TRUE(streamed.sink.details == memory.sink.details);
  };
  const auto streamed = [](streaming_decode_function decode, const bytes& data) {
    decoded out;
    const memory_source source(data);
    out.result = decode(source, out.sink);
    return out;
  };
  std::mt19937 random(2024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bytes& seed : c.seeds) {
      const decoded whole = decode_with(c.decode, seed);
      ASSERT_TRUE(whole.result.is_ok()) << whole.result.message();
      expect_alike(whole, streamed(c.streaming, seed));
      bytes more = seed;
      more.insert(more.end(), rest.begin(), rest.end());
      expect_alike(decode_with(c.decode, more), streamed(c.streaming, more));
    }
    for (int round = 0; round < 600 && !::testing::Test::HasFailure(); ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      const bytes data = mutated(c.seeds[static_cast<std::size_t>(round) % c.seeds.size()], round, random, c.keep);
      expect_alike(decode_with(c.decode, data), streamed(c.streaming, data));
    }
  }
}

// A read that fails, wherever in the file, is what every decoder that
// reads as it goes answers.
TEST(EarlyStop, AFailedReadIsTheSourcesAnswer) {
  int files = 0;
  for (const sample_file& file : sample_files()) {
    const format_row* row = find_format(sniff_format(file.data));
    if (row == nullptr || row->decode_streaming == nullptr) continue;
    SCOPED_TRACE(file.name);
    ++files;
    for (const std::uint64_t from : {std::uint64_t{0}, file.data.size() / 2, file.data.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << "reads fail from " << from << " of " << file.data.size());
      recording_sink sink;
      const status s = row->decode_streaming(failing_source(file.data, from), sink);
      EXPECT_EQ(s.which(), status::code::io_error) << s.message();
      EXPECT_EQ(s.message(), "the disk gave up");
    }
  }
  EXPECT_GT(files, 0);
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

// Which files are decoded whole before their first row, told from their
// headers: those get both keys from one decode.
TEST(EarlyStop, WhichFilesAreDecodedWholeBeforeTheirFirstRow) {
  const picture rgb = make_picture(64, 200, pixel_format::rgb, 8, 17);
  const bytes png = encode_png(rgb);
  std::vector<std::pair<std::string, bytes>> whole_first = {
      {"progressive jpeg", encode_jpeg(rgb, 90, true)},
      {"interlaced png", encode_png(rgb, {.interlaced = true})},
      {"webp animation", encode_webp_animation({rgb, make_picture(64, 200, pixel_format::rgb, 8, 18)})},
  };
  std::vector<std::pair<std::string, bytes>> by_rows = {
      {"baseline jpeg", encode_jpeg(rgb, 90)},
      {"png", png},
      {"lossy webp", encode_webp_lossy(rgb, 80)},
      {"lossless webp", encode_webp_lossless(rgb)},
      {"tiff", encode_tiff({rgb})},
      {"gif", encode_gif({make_picture(64, 200, pixel_format::palette, 8, 3)})},
  };
  if (command_line_tools_available()) {
    whole_first.emplace_back("jp2", encode_with_tool(png, "in.png", "opj_compress -i {in} -o {out}", "out.jp2"));
    whole_first.emplace_back("j2k", encode_with_tool(png, "in.png", "opj_compress -i {in} -o {out}", "out.j2k"));
    by_rows.emplace_back("tiled jp2", tiled_jp2(rgb));
    by_rows.emplace_back("tiled j2k",
                         encode_with_tool(png, "in.png", "opj_compress -t 64,64 -i {in} -o {out}", "out.j2k"));
  }
  for (const auto& [cases, expected] : {std::pair{&whole_first, true}, std::pair{&by_rows, false}}) {
    for (const auto& [name, file] : *cases) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(decodes_whole_first(sniff_format(file), memory_source(file)), expected);
    }
  }
}

}  // namespace
}  // namespace veskador::testing
