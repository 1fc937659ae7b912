// SPDX-License-Identifier: MIT
// Tests of the BMP decoder: the BMP Suite, round trips through encode_bmp,
// and hand-made files for RLE, bit fields and lying headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::picture;
using testing::recording_sink;

// Feeds decode_bmp with suite files, encoder output and files built byte by byte, and compares
// what a recording sink received with the expected shapes, samples, details and status codes. The
// tests reach the decoder through decode, which returns the sink and the result together, so a
// failed decode can still be asked what it had delivered. Suite paths come in through decode_file,
// hand-made headers through build, and damaged headers through patch32 on a copy of a sound file.
// The tests share only the constant suite path, so they can run in any order, but the suite folder
// must exist when they run.
const std::filesystem::path suite = std::filesystem::path(VESKADOR_TESTSUITES) / "bmpsuite";

using testing::decoded;

// Decoded through a sink that refuses frames over the program's pixel
// limit, as the real one does.
decoded decode(const bytes& data, std::uint64_t limit = 268'435'456) {
  decoded d;
  // The limit must be in place before decode_bmp runs, because the sink is used during the decode.
  // The default is 2 to the power 28, as many pixels as a picture of 16384 by 16384.
  d.sink.pixel_limit = limit;
  d.result = decode_bmp(data, d.sink);
  return d;
}

decoded decode_file(const std::filesystem::path& path) { return decode(testing::read_file(path)); }

std::vector<std::filesystem::path> suite_files(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(suite / folder)) files.push_back(entry.path());
  // directory_iterator promises no order. Sorting gives the same sequence on each run, which the
  // mutation test relies on when it picks files by index with a fixed seed.
  std::sort(files.begin(), files.end());
  return files;
}

// An ok result must have delivered exactly one full frame.
void expect_complete(const decoded& d) {
  // A failed ASSERT leaves only this helper, not the calling test. It has to return void for that,
  // and the frame checks below are then skipped.
  ASSERT_EQ(d.sink.frames.size(), 1u);
  testing::expect_complete_frames(d.sink);
}

TEST(BmpSuite, EveryGoodFileDecodes) {
  for (const auto& path : suite_files("g")) {
    SCOPED_TRACE(path.filename().string());
    const decoded d = decode_file(path);
    // The status message is printed on failure, and the ASSERT ends the test there, so later files
    // are not tried after the first bad one.
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    expect_complete(d);
  }
}

// The first file of each group is decoded once and the others are held against it, so a fault in
// one encoding shows up as a difference from its plain form.
TEST(BmpSuite, EncodingsOfOnePictureGiveTheSameSamples) {
  struct group {
    const char* reference;
    std::vector<const char*> same;
  };
  // Paths keep their folder because a group can mix them: pal8 is compared with files from both g
  // and q.
  const group groups[] = {
      {"g/pal1.bmp", {"g/pal1bg.bmp"}},
      {"g/pal4.bmp", {"g/pal4rle.bmp"}},
      {"g/pal8.bmp",
       {"g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp", "g/pal8rle.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp",
        "q/pal8os2sp.bmp", "q/pal8os2v2.bmp", "q/pal8os2v2-16.bmp", "q/pal8offs.bmp"}},
      {"g/rgb16.bmp", {"g/rgb16bfdef.bmp"}},
      {"g/rgb16-565.bmp", {"g/rgb16-565pal.bmp"}},
      {"g/rgb24.bmp",
       {"g/rgb24pal.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp", "q/rgb32h52.bmp", "q/rgb32-xbgr.bmp",
        "q/rgb32fakealpha.bmp", "q/rgb24prof.bmp", "q/rgb24largepal.bmp"}},
      {"q/rgba32-1.bmp", {"q/rgba32-2.bmp", "q/rgba32abf.bmp", "q/rgba32h56.bmp"}},
  };
  for (const group& g : groups) {
    const decoded ref = decode_file(suite / g.reference);
    ASSERT_TRUE(ref.result.is_ok()) << g.reference;
    for (const char* name : g.same) {
      SCOPED_TRACE(std::string(g.reference) + " vs " + name);
      const decoded d = decode_file(suite / name);
      // Reading frames[0] below needs a delivered frame, so a failed decode must end the test
      // here.
      ASSERT_TRUE(d.result.is_ok()) << d.result.message();
      // Shapes are compared field by field, without the palette: pal8-0 carries more colours than
      // pal8, so whole palettes would differ although the samples agree. The palette test below
      // compares the part they share.
      const image_shape& a = ref.sink.frames[0].shape;
      const image_shape& b = d.sink.frames[0].shape;
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.height, b.height);
      EXPECT_EQ(a.format, b.format);
      EXPECT_EQ(a.bit_depth, b.bit_depth);
      EXPECT_EQ(ref.sink.frames[0].samples, d.sink.frames[0].samples);
    }
  }
}

TEST(BmpSuite, PaletteFilesKeepTheirColours) {
  // pal8-0 gives 256 colours where pal8 gives 252; the OS/2 file stores
  // them in 3 bytes each. The colours in use are the same.
  const decoded pal8 = decode_file(suite / "g/pal8.bmp");
  const auto& palette = pal8.sink.frames[0].shape.palette;
  // The delivered palette takes four bytes a colour, so 252 colours make 1008 bytes, whatever size
  // the entries have in the file.
  ASSERT_EQ(palette.size(), 252u * 4);
  for (const char* name : {"g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8v5.bmp"}) {
    SCOPED_TRACE(name);
    const decoded d = decode_file(suite / name);
    const auto& other = d.sink.frames[0].shape.palette;
    // This must come before std::equal, which is given no end for the second palette and would
    // read past it if it were shorter.
    ASSERT_GE(other.size(), palette.size());
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), other.begin()));
  }
}

TEST(BmpSuite, DeliveredFormats) {
  struct expected {
    const char* name;
    pixel_format format;
    // Bits per sample, not per pixel: a palette file keeps the width of its index, while colour
    // files arrive with 8 or 16 bits a channel.
    unsigned depth;
  };
  const expected table[] = {
      {"g/pal1.bmp", pixel_format::palette, 1},
      {"g/pal4rle.bmp", pixel_format::palette, 4},
      {"g/pal8rle.bmp", pixel_format::palette, 8},
      {"q/pal2.bmp", pixel_format::palette, 2},
      {"g/rgb16.bmp", pixel_format::rgb, 8},
      {"g/rgb32.bmp", pixel_format::rgb, 8},
      {"q/rgba16-4444.bmp", pixel_format::rgba, 8},
      {"q/rgb32-111110.bmp", pixel_format::rgb, 16},
      {"q/rgba32-1010102.bmp", pixel_format::rgba, 16},
  };
  for (const expected& e : table) {
    SCOPED_TRACE(e.name);
    const decoded d = decode_file(suite / e.name);
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    EXPECT_EQ(d.sink.frames[0].shape.format, e.format);
    EXPECT_EQ(d.sink.frames[0].shape.bit_depth, e.depth);
  }
}

TEST(BmpSuite, EveryBadFileFails) {
  for (const auto& path : suite_files("b")) {
    SCOPED_TRACE(path.filename().string());
    const decoded d = decode_file(path);
    // Only the density fields are wrong in these; the pixels are whole.
    if (path.filename().string().starts_with("baddens")) {
      // These must succeed, and the continue keeps them from the failure checks below.
      EXPECT_TRUE(d.result.is_ok());
      continue;
    }
    EXPECT_FALSE(d.result.is_ok());
    // A decoder may fail before it delivers a frame or part of the way through one. Both are
    // accepted, but a failed file must not have delivered all its rows. The empty test comes first
    // so that frames[0] is not read when there is none.
    EXPECT_TRUE(d.sink.frames.empty() ||
                d.sink.frames[0].samples.size() < *row_size(d.sink.frames[0].shape) * d.sink.frames[0].shape.height);
  }
  // The loop above asks only for a failure. These three pin the kind: a bit count the decoder does
  // not handle is unsupported, while missing pixel data or an index outside the palette is
  // corrupt.
  EXPECT_EQ(decode_file(suite / "b/badbitcount.bmp").result.which(), status::code::unsupported);
  EXPECT_EQ(decode_file(suite / "b/shortfile.bmp").result.which(), status::code::corrupt);
  EXPECT_EQ(decode_file(suite / "b/pal8badindex.bmp").result.which(), status::code::corrupt);
}

TEST(BmpSuite, QuestionableAndForeignFilesDoNotCrash) {
  for (const char* folder : {"q", "x"}) {
    for (const auto& path : suite_files(folder)) {
      SCOPED_TRACE(path.filename().string());
      const decoded d = decode_file(path);
      // Either outcome is accepted for these folders, but a decode that claims success must still
      // have delivered a whole frame.
      if (d.result.is_ok()) expect_complete(d);
    }
  }
  // Pixel data in an encoding the decoder does not handle must be told apart from damage, so the
  // code here is unsupported and not corrupt.
  EXPECT_EQ(decode_file(suite / "q/rgb24jpeg.bmp").result.which(), status::code::unsupported);
  EXPECT_EQ(decode_file(suite / "q/rgb24png.bmp").result.which(), status::code::unsupported);
  EXPECT_EQ(decode_file(suite / "q/rgb24rle24.bmp").result.which(), status::code::unsupported);
  EXPECT_EQ(decode_file(suite / "q/pal1huffmsb.bmp").result.which(), status::code::unsupported);
  EXPECT_EQ(decode_file(suite / "q/rgba64.bmp").result.which(), status::code::unsupported);
}

TEST(BmpRoundTrip, EncodedPicturesDecodeToTheSameSamples) {
  struct variant {
    pixel_format format;
    std::uint8_t depth;
  };
  const variant variants[] = {{pixel_format::palette, 1},
                              {pixel_format::palette, 4},
                              {pixel_format::palette, 8},
                              {pixel_format::rgb, 8},
                              {pixel_format::rgba, 8}};
  for (const variant& v : variants) {
    for (bool top_down : {false, true}) {
      // Odd widths exercise the row padding.
      const picture pic = testing::make_picture(13, 7, v.format, v.depth, 3);
      SCOPED_TRACE(std::to_string(static_cast<int>(v.format)) + "/" + std::to_string(v.depth) +
                   (top_down ? " top-down" : " bottom-up"));
      // Rows in a BMP are padded to a multiple of 4 bytes. Thirteen pixels take 2, 7, 13 and 39
      // bytes at 1, 4, 8 and 24 bits, padded to 4, 8, 16 and 40; at 32 bits they take 52 and need
      // no padding.
      const decoded d = decode(testing::encode_bmp(pic, top_down));
      ASSERT_TRUE(d.result.is_ok()) << d.result.message();
      const image_shape& got = d.sink.frames[0].shape;
      EXPECT_EQ(got.width, pic.shape.width);
      EXPECT_EQ(got.height, pic.shape.height);
      EXPECT_EQ(got.format, pic.shape.format);
      EXPECT_EQ(got.bit_depth, pic.shape.bit_depth);
      // make_picture gives 16 colours whatever the depth; a file keeps
      // as many as its indices reach.
      const std::size_t kept = std::min<std::size_t>(pic.shape.palette.size(), std::size_t{4} << v.depth);
      // Sizes are in bytes, four a colour. Sixteen colours are 64 bytes; at depth 1 the bound is 4
      // << 1 = 8, so two colours remain, at depth 4 it is exactly 64, and at depth 8 it is 1024,
      // so all 64 stay. An empty palette gives 0.
      EXPECT_EQ(got.palette,
                bytes(pic.shape.palette.begin(), pic.shape.palette.begin() + static_cast<std::ptrdiff_t>(kept)));
      EXPECT_EQ(d.sink.frames[0].samples, pic.samples);
    }
  }
  // Grey is missing from the variants because encode_bmp refuses it with an exception.
  EXPECT_THROW(testing::encode_bmp(testing::make_picture(2, 2, pixel_format::grey)), std::invalid_argument);
}

// A BMP with a 40-byte header, `colours` grey palette entries, optional
// masks after the header and the given pixel data.
struct bmp_recipe {
  // Callers fill these fields by position, as in build({1, 1, c.bits, ...}), so changing their
  // order changes what the tests build.
  std::int32_t width = 1;
  // Negative for a picture stored top row first.
  std::int32_t height = 1;
  std::uint16_t bits = 8;
  // The tests use 0 for plain pixels, 1 for RLE8, 2 for RLE4, 3 for bit fields with three masks
  // and 6 for bit fields with a fourth mask for alpha.
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;
  std::uint32_t colours = 0;
  // Written as given, so the caller supplies any row padding and the bottom row first.
  bytes pixels;
};

void put32(bytes& out, std::uint32_t v) {
  // Lowest byte first, as BMP stores its numbers, whatever the byte order of the machine:
  // 0x00180001 becomes 01 00 18 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bytes build(const bmp_recipe& recipe) {
  // The pixels start after the 14-byte file header, the 40-byte picture header, the masks and the
  // palette. Three masks give 54 + 12 = 66, and four colours give 54 + 16 = 70. The order of the
  // writes below must agree with this sum.
  const std::uint32_t offset = 54 + static_cast<std::uint32_t>(recipe.masks.size() * 4) + recipe.colours * 4;
  bytes out{'B', 'M'};
  put32(out, offset + static_cast<std::uint32_t>(recipe.pixels.size()));
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(recipe.width));
  // The conversion keeps the two's complement bits, so a height of -1 is written as 0xffffffff.
  put32(out, static_cast<std::uint32_t>(recipe.height));
  // Two 16-bit fields in one write: the plane count 1 in the low half and the bits per pixel in
  // the high half. For 8 bits this is 0x00080001.
  put32(out, 1u | std::uint32_t{recipe.bits} << 16);
  put32(out, recipe.compression);
  put32(out, static_cast<std::uint32_t>(recipe.pixels.size()));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, recipe.colours);
  put32(out, 0);
  for (std::uint32_t m : recipe.masks) put32(out, m);
  // Entry 1 is 0x101010, entry 2 is 0x202020 and so on. This stays grey up to entry 15; entry 16
  // would spill into the fourth byte. The tests here ask for at most 4 colours.
  for (std::uint32_t i = 0; i < recipe.colours; ++i) put32(out, i * 0x101010u);
  out.insert(out.end(), recipe.pixels.begin(), recipe.pixels.end());
  return out;
}

// The failing streams each break one rule of the encoding, so a decoder that drops a single check
// fails a case with that name.
TEST(BmpRle, EscapesAndErrors) {
  struct rle_case {
    const char* name;
    std::uint16_t bits;
    std::int32_t width;
    std::int32_t height;
    // Pairs of count and value; a count of 0 is an escape: 0 ends the row, 1 ends the picture, 2
    // moves right and up by the next two bytes, and 3 or more starts that many literal pixels,
    // padded to an even length. In "delta skips to index 0", 1 1 writes index 1 at the bottom
    // left, 0 2 1 1 moves from column 1 to column 2 one row up, and 1 2 writes index 2 there;
    // pixels passed over stay 0.
    bytes stream;
    bool ok;
    bytes samples;  // top row first
  };
  // Four palette entries, so index 4 and above is beyond the palette.
  const rle_case cases[] = {
      {"runs and end of row", 8, 4, 2, {3, 1, 0, 0, 2, 2, 2, 3, 0, 1}, true, {2, 2, 3, 3, 1, 1, 1, 0}},
      {"delta skips to index 0", 8, 4, 2, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}, true, {0, 0, 2, 0, 1, 0, 0, 0}},
      {"delta within the row", 8, 4, 1, {1, 1, 0, 2, 2, 0, 1, 3, 0, 1}, true, {1, 0, 0, 3}},
      {"literal with padding", 8, 4, 2, {0, 3, 1, 2, 3, 0, 0, 1}, true, {0, 0, 0, 0, 1, 2, 3, 0}},
      {"early end of picture", 8, 3, 2, {0, 1}, true, {0, 0, 0, 0, 0, 0}},
      {"RLE4 run alternates nibbles", 4, 5, 1, {5, 0x12, 0, 1}, true, {1, 2, 1, 2, 1}},
      {"RLE4 literal", 4, 5, 1, {0, 3, 0x12, 0x30, 0, 1}, true, {1, 2, 3, 0, 0}},
      {"run past the row", 8, 4, 2, {5, 1, 0, 1}, false, {}},
      {"literal past the row", 8, 2, 1, {0, 3, 1, 1, 1, 0, 0, 1}, false, {}},
      {"delta past the top", 8, 4, 2, {0, 2, 0, 2, 0, 1}, false, {}},
      {"delta past the row", 8, 4, 2, {1, 1, 0, 2, 4, 0, 0, 1}, false, {}},
      {"rows past the top", 8, 1, 2, {0, 0, 0, 0, 0, 0, 0, 1}, false, {}},
      {"pixels past the top", 8, 1, 1, {1, 1, 0, 0, 1, 1, 0, 1}, false, {}},
      {"data end mid-picture", 8, 4, 2, {2, 1}, false, {}},
      {"end of picture left out", 8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 0}, false, {}},
      {"truncated literal", 8, 4, 1, {0, 4, 1, 2}, false, {}},
      {"truncated delta", 8, 4, 2, {0, 2, 1}, false, {}},
      {"index beyond the palette", 8, 4, 1, {1, 7, 0, 1}, false, {}},
      {"RLE4 index beyond the palette", 4, 4, 1, {2, 0x15, 0, 1}, false, {}},
      {"top-down", 8, 2, -1, {2, 1, 0, 1}, false, {}},
  };
  for (const rle_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The compression has to match the depth: 1 for 8 bits, 2 for 4 bits. The palette has 4
    // entries in each case.
    const decoded d = decode(build({c.width, c.height, c.bits, c.bits == 8 ? 1u : 2u, {}, 4, c.stream}));
    ASSERT_EQ(d.result.is_ok(), c.ok) << d.result.message();
    if (!c.ok) {
      EXPECT_EQ(d.result.which(), status::code::corrupt);
      continue;
    }
    expect_complete(d);
    EXPECT_EQ(d.sink.frames[0].shape.bit_depth, c.bits);
    // Recorded samples hold one index a byte even at depth 4, so the RLE4 run 5, 0x12 is expected
    // as 1, 2, 1, 2, 1.
    EXPECT_EQ(d.sink.frames[0].samples, c.samples);
  }
}

TEST(BmpBitFields, ChannelsAreScaledAndMasksChecked) {
  struct mask_case {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression;
    // In the order red, green, blue and, with compression 6, alpha. Left empty, the file has no
    // masks and the default layout for its depth applies.
    std::vector<std::uint32_t> masks;
    bytes pixel;  // one pixel, row padding included
    bool ok;
    pixel_format format;
    // Channels are scaled to the full range and rounded. In 5-6-5 the pixel 0x8410 holds 16, 32
    // and 16: 16 * 255 / 31 gives 132 and 32 * 255 / 63 gives 130. For 16-bit samples the high
    // byte comes first: blue 512 of 1023 becomes 0x8020 and alpha 1 of 3 becomes 0x5555.
    bytes samples;
  };
  const auto rgb = pixel_format::rgb;
  const auto rgba = pixel_format::rgba;
  // The bad masks fail for separate reasons: 0xf00f has zeros between its ones, 0xfe0 shares bit
  // 0x800 with 0xf800, 0x1f800 reaches past the 16 bits of the pixel, and a blue mask of 0 leaves
  // that channel without bits.
  const mask_case cases[] = {
      {"5-5-5 by default", 16, 0, {}, {0xff, 0x7f, 0, 0}, true, rgb, {255, 255, 255}},
      {"5-6-5 rounds to 8 bits", 16, 3, {0xf800, 0x7e0, 0x1f}, {0x10, 0x84, 0, 0}, true, rgb, {132, 130, 132}},
      {"32-bit samples leave out the fourth byte", 32, 0, {}, {0x10, 0x20, 0x30, 0xff}, true, rgb, {0x30, 0x20, 0x10}},
      {"alpha mask gives RGBA",
       32,
       6,
       {0xff00, 0xff0000, 0xff000000, 0xff},
       {0x40, 0x30, 0x20, 0x10},
       true,
       rgba,
       {0x30, 0x20, 0x10, 0x40}},
      {"masks over 8 bits give 16-bit samples",
       32,
       6,
       {0x3ff00000, 0xffc00, 0x3ff, 0xc0000000},
       {0x00, 0x02, 0xf0, 0x7f},  // red 1023, green 0, blue 512, alpha 1
       true,
       rgba,
       {0xff, 0xff, 0, 0, 0x80, 0x20, 0x55, 0x55}},
      {"mask with a gap", 16, 3, {0xf00f, 0x7e0, 0x10}, {0, 0, 0, 0}, false, rgb, {}},
      {"overlapping masks", 16, 3, {0xf800, 0xfe0, 0x1f}, {0, 0, 0, 0}, false, rgb, {}},
      {"mask wider than the pixel", 16, 3, {0x1f800, 0x7e0, 0x1f}, {0, 0, 0, 0}, false, rgb, {}},
      {"empty colour mask", 16, 3, {0xff00, 0xff, 0}, {0, 0, 0, 0}, false, rgb, {}},
      {"bit fields need 16 or 32 bits", 24, 3, {0xff0000, 0xff00, 0xff}, {0, 0, 0, 0}, false, rgb, {}},
  };
  for (const mask_case& c : cases) {
    SCOPED_TRACE(c.name);
    const decoded d = decode(build({1, 1, c.bits, c.compression, c.masks, 0, c.pixel}));
    ASSERT_EQ(d.result.is_ok(), c.ok) << d.result.message();
    if (!c.ok) {
      EXPECT_EQ(d.result.which(), status::code::corrupt);
      // Masks must be rejected before the sink is offered a picture, not once pixels are being
      // converted.
      EXPECT_TRUE(d.sink.offered.empty());
      continue;
    }
    EXPECT_EQ(d.sink.frames[0].shape.format, c.format);
    EXPECT_EQ(d.sink.frames[0].samples, c.samples);
  }
}

TEST(BmpSpareBits, BitsNoMaskClaimsKeepFilesApart) {
  // Two pixels alike; the spare bits set in one of them or the other give
  // the same samples but must give different details, none when all are 0.
  struct spare_case {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    bytes pixel;  // spare bits clear
    // Index of the byte within one pixel, counted from 0.
    std::size_t at;
    std::uint8_t spare;  // bits of byte `at` that no mask claims
  };
  const spare_case cases[] = {
      {"BI_RGB 32-bit fourth byte", 32, 0, {}, {0x10, 0x20, 0x30, 0}, 3, 0x80},
      {"BI_RGB 5-5-5 top bit", 16, 0, {}, {0xff, 0x7f}, 1, 0x80},
      {"bit fields 8-8-8 in 32 bits", 32, 3, {0xff0000, 0xff00, 0xff}, {0x10, 0x20, 0x30, 0}, 3, 0x01},
      {"bit fields 10-10-10", 32, 3, {0x3ff00000, 0xffc00, 0x3ff}, {0x00, 0x02, 0xf0, 0x3f}, 3, 0x40},
  };
  for (const spare_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the index of the pixel to mark, 0 or 1; 2 marks neither and gives the file with its
    // spare bits clear.
    const auto two_pixels = [&](std::size_t marked) {
      // Two pixels fill 4 bytes at 16 bits and 8 bytes at 32, so the row needs no padding, whose
      // bytes could otherwise blur what is being tested.
      bytes row = c.pixel;
      row.insert(row.end(), c.pixel.begin(), c.pixel.end());
      // For the second 5-5-5 pixel this is byte 1 * 2 + 1 = 3, and for the second 32-bit pixel
      // with its fourth byte marked, 1 * 4 + 3 = 7.
      if (marked < 2) row[marked * c.pixel.size() + c.at] |= c.spare;
      return decode(build({2, 1, c.bits, c.compression, c.masks, 0, row}));
    };
    const decoded clear = two_pixels(2), first = two_pixels(0), second = two_pixels(1);
    for (const decoded* d : {&clear, &first, &second}) {
      ASSERT_TRUE(d->result.is_ok()) << d->result.message();
      EXPECT_EQ(d->sink.frames.at(0).shape.format, pixel_format::rgb);
      EXPECT_EQ(d->sink.frames[0].samples, clear.sink.frames.at(0).samples);
    }
    EXPECT_TRUE(clear.sink.details.empty());
    EXPECT_FALSE(first.sink.details.empty());
    EXPECT_FALSE(second.sink.details.empty());
    // The same bit is set in both files, only in another pixel, so the details must depend on
    // where a spare bit stands and not just on its value.
    EXPECT_NE(first.sink.details, second.sink.details);
  }

  // bmpsuite's "fake alpha" file is rgb32.bmp with its fourth bytes set;
  // where a mask claims every bit there is nothing left over.
  const decoded plain = decode_file(suite / "g/rgb32.bmp");
  const decoded fake = decode_file(suite / "q/rgb32fakealpha.bmp");
  ASSERT_TRUE(fake.result.is_ok()) << fake.result.message();
  // The samples must agree although the details differ: the fourth byte is reported on the side
  // and never becomes alpha.
  EXPECT_EQ(fake.sink.frames.at(0).samples, plain.sink.frames.at(0).samples);
  EXPECT_TRUE(plain.sink.details.empty());
  EXPECT_FALSE(fake.sink.details.empty());
  for (const char* name : {"g/rgb24.bmp", "g/rgb32bf.bmp", "q/rgba32-1.bmp", "q/rgba32-1010102.bmp"}) {
    EXPECT_TRUE(decode_file(suite / name).sink.details.empty()) << name;
  }
}

void patch32(bytes& data, std::size_t at, std::uint32_t v) {
  // Overwrites four bytes in place, lowest first, without a bounds check, so at + 3 must lie
  // inside the data.
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(BmpHostile, LyingHeadersFailBeforeAnyAllocation) {
  const bytes good = testing::encode_bmp(testing::make_picture(6, 5, pixel_format::rgb));
  const bytes pal = testing::encode_bmp(testing::make_picture(6, 5, pixel_format::palette));
  struct lie {
    const char* name;
    // A reference to good or pal above, which must outlive the table; the loop copies the bytes
    // before it patches them.
    const bytes& base;
    // Byte offsets in the file: 2 is the file size, 10 the pixel offset, 14 the header size, 18
    // the width, 22 the height, 26 the planes with the bit count, 34 the image size and 46 the
    // number of colours.
    std::size_t at;
    std::uint32_t value;
  };
  // Heights are signed: 0x80000001 is -2147483647, a huge top-down picture, and 0x80000000 is the
  // one negative value whose positive counterpart does not fit in 32 bits. The value 0x00180002
  // sets two planes but keeps 24 bits per pixel, so only the planes are wrong.
  const lie lies[] = {
      {"huge width", good, 18, 0x7fffffff},
      {"huge height", good, 22, 0x7fffffff},
      {"huge top-down height", good, 22, 0x80000001},
      {"smallest height", good, 22, 0x80000000},
      {"zero width", good, 18, 0},
      {"negative width", good, 18, 0xfffffff0},
      {"pixel offset beyond the file", good, 10, 0x10000},
      {"pixel offset inside the header", good, 10, 20},
      {"file size beyond the file", good, 2, 0x7fffffff},
      {"image size beyond the file", good, 34, 0x7fffffff},
      {"huge palette", pal, 46, 0x40000000},
      {"no room for the palette", pal, 10, 54},
      {"two planes", good, 26, 0x00180002},
      {"header size unknown", good, 14, 66},
  };
  for (const lie& l : lies) {
    SCOPED_TRACE(l.name);
    bytes data = l.base;
    patch32(data, l.at, l.value);
    const decoded d = decode(data);
    EXPECT_EQ(d.result.which(), status::code::corrupt) << d.result.message();
    // An empty list shows that the lie was found in the headers, before the sink was offered a
    // picture to make room for.
    EXPECT_TRUE(d.sink.offered.empty());
  }
}

TEST(BmpHostile, HugeRlePictureStopsAtThePixelLimit) {
  // Two bytes of RLE could describe a picture of any size.
  const decoded d = decode(build({100'000, 100'000, 8, 1, {}, 2, {0, 1}}));
  EXPECT_EQ(d.result.which(), status::code::too_large);
  EXPECT_TRUE(d.sink.frames.empty());
}

TEST(BmpHostile, EveryTruncationFails) {
  // The file and image sizes in the headers would give the cut away; they
  // are cleared (0 means "not given") so that the pixel data must show it.
  bytes files[] = {testing::encode_bmp(testing::make_picture(5, 3, pixel_format::rgba)),
                   testing::encode_bmp(testing::make_picture(9, 3, pixel_format::palette, 4)),
                   testing::read_file(suite / "g/pal4rle.bmp"), testing::read_file(suite / "g/pal8os2.bmp")};
  for (bytes& file : files) {
    patch32(file, 2, 0);
    // A 12-byte header has no image size field. Its palette starts at byte 14 + 12 = 26, so
    // clearing byte 34 there would change colours instead.
    if (file[14] != 12) patch32(file, 34, 0);
    // The whole file must still decode once the sizes are cleared; otherwise the failures below
    // could come from the patch and not from the cut.
    ASSERT_TRUE(decode(file).result.is_ok());
    // Runs through each shorter length, the empty file included, and stops one byte short of the
    // whole.
    for (std::size_t size = 0; size < file.size(); ++size) {
      const decoded d = decode(bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
      ASSERT_EQ(d.result.which(), status::code::corrupt) << "cut at " << size;
    }
  }
}

TEST(BmpHostile, MutatedSuiteFilesNeverCrash) {
  // A fixed seed, with the generator's raw output reduced by %, gives the same mutations on each
  // run, so a failing round can be repeated. The library's distributions may differ from one
  // implementation to another.
  std::mt19937 random(12345);
  std::vector<bytes> files;
  for (const auto& path : suite_files("g")) files.push_back(testing::read_file(path));
  for (int round = 0; round < 3000; ++round) {
    // Takes the files in turn, and as a copy, so changes do not pile up over the rounds. The list
    // must not be empty, since its size is the divisor.
    bytes data = files[static_cast<std::size_t>(round) % files.size()];
    // One to four writes. A write may hit the same place twice or put back the byte already there,
    // so this is the most that can change.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // Mostly the headers, sometimes the pixel data.
      const std::size_t limit = random() % 4 == 0 ? data.size() : std::min<std::size_t>(data.size(), 80);
      data[random() % limit] = static_cast<std::uint8_t>(random());
    }
    // A lower limit keeps what the sink records small.
    const decoded d = decode(data, 1 << 16);
    // A mutated file may still be valid, so success is allowed, but only with a complete frame.
    if (d.result.is_ok()) expect_complete(d);
  }
}

}  // namespace
}  // namespace veskador
