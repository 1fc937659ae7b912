// SPDX-License-Identifier: MIT
// Tests of the TIFF decoder: round trips through libtiff's writer in every
// layout it reads, pages, photometric details, and damaged files.
#include "key/formats/decoders.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "encoders.hpp"
#include "recording_sink.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::encode_tiff;
using testing::make_picture;
using testing::picture;
using testing::recording_sink;
using testing::tiff_options;

// The caller owns the sink, so a test can set its limit beforehand and look at its frames even
// when decoding fails.
status decode(const bytes& data, recording_sink& sink) { return decode_tiff(data, sink); }

// The palette a TIFF of `pic` holds: 2^depth entries, unused ones black.
std::vector<std::uint8_t> stored_palette(const picture& pic) {
  // The shape's palette has four bytes per colour, the fourth being alpha.
  std::vector<std::uint8_t> palette = pic.shape.palette;
  const std::size_t entries = std::size_t{1} << pic.shape.bit_depth;
  // A TIFF colour map has room for every value of the bit depth, however few colours are used.
  // With depth 4 and 10 colours, the 40 bytes grow to 64. A palette longer than 2^depth entries
  // would be cut here.
  palette.resize(entries * 4, 0);
  // The resize filled the new entries with zeros, alpha included. A TIFF colour map has no alpha,
  // so the decoder reports such entries as opaque black, and the alpha is set to 255 to match.
  for (std::size_t i = pic.shape.palette.size() / 4; i < entries; ++i) palette[i * 4 + 3] = 255;
  return palette;
}

void expect_same(const picture& expected, const picture& got) {
  EXPECT_EQ(got.shape.width, expected.shape.width);
  EXPECT_EQ(got.shape.height, expected.shape.height);
  EXPECT_EQ(got.shape.format, expected.shape.format);
  EXPECT_EQ(got.shape.bit_depth, expected.shape.bit_depth);
  // Only palette pictures have a colour map to compare, and it is checked against the padded form
  // that the file holds, not the shorter one the picture may have started with.
  if (expected.shape.format == pixel_format::palette) {
    EXPECT_EQ(got.shape.palette, stored_palette(expected));
  }
  // Compared as a bool, so that a mismatch prints one short line and not the contents of both
  // sample buffers.
  EXPECT_TRUE(got.samples == expected.samples) << "samples differ";
}

// One way of writing a picture. An empty `how` leaves every option at the writer's default, and
// `name` says in a failure which row of the table it came from.
struct round_trip_case {
  const char* name;
  pixel_format format;
  std::uint8_t depth;
  tiff_options how;
};

// Each row goes through the same test, so a new layout needs only a new row. The rows mix bit
// depth, codec, strips or tiles, plane order and byte order, because the decoder has to undo these
// in combination.
const round_trip_case round_trips[] = {
    {"grey8", pixel_format::grey, 8, {}},
    {"grey8_lzw_strips", pixel_format::grey, 8, {.compression = COMPRESSION_LZW, .rows_per_strip = 4}},
    {"grey16", pixel_format::grey, 16, {}},
    {"grey16_big_endian_deflate_predictor",
     pixel_format::grey,
     16,
     {.compression = COMPRESSION_ADOBE_DEFLATE,
      .rows_per_strip = 5,
      .big_endian = true,
      .predictor = PREDICTOR_HORIZONTAL}},
    {"grey1_packbits", pixel_format::grey, 1, {.compression = COMPRESSION_PACKBITS, .rows_per_strip = 3}},
    {"grey1_g4", pixel_format::grey, 1, {.compression = COMPRESSION_CCITTFAX4}},
    {"grey1_tiled", pixel_format::grey, 1, {.tile_size = 16}},
    {"grey2", pixel_format::grey, 2, {}},
    {"grey4_lzw", pixel_format::grey, 4, {.compression = COMPRESSION_LZW, .rows_per_strip = 2}},
    {"grey_alpha8_separate",
     pixel_format::grey_alpha,
     8,
     {.compression = COMPRESSION_ADOBE_DEFLATE, .separate_planes = true}},
    {"rgb8_lzw_predictor",
     pixel_format::rgb,
     8,
     {.compression = COMPRESSION_LZW, .rows_per_strip = 8, .predictor = PREDICTOR_HORIZONTAL}},
    {"rgb16_separate_big_endian",
     pixel_format::rgb,
     16,
     {.compression = COMPRESSION_ADOBE_DEFLATE, .rows_per_strip = 7, .separate_planes = true, .big_endian = true}},
    {"rgba8_tiled_packbits", pixel_format::rgba, 8, {.compression = COMPRESSION_PACKBITS, .tile_size = 16}},
    {"rgba16_tiled_separate",
     pixel_format::rgba,
     16,
     {.compression = COMPRESSION_LZW, .tile_size = 16, .separate_planes = true, .big_endian = true}},
    {"palette8_lzw", pixel_format::palette, 8, {.compression = COMPRESSION_LZW}},
    {"palette4_tiled", pixel_format::palette, 4, {.tile_size = 32}},
    {"palette1", pixel_format::palette, 1, {.rows_per_strip = 6}},
    {"cmyk8_deflate", pixel_format::cmyk, 8, {.compression = COMPRESSION_ADOBE_DEFLATE}},
    {"cmyk16_separate", pixel_format::cmyk, 16, {.separate_planes = true}},
    // Codecs with libraries of their own, which a build can lack.
    {"rgb8_zstd", pixel_format::rgb, 8, {.compression = COMPRESSION_ZSTD, .predictor = PREDICTOR_HORIZONTAL}},
    {"grey16_lzma", pixel_format::grey, 16, {.compression = COMPRESSION_LZMA}},
    {"rgba8_lerc", pixel_format::rgba, 8, {.compression = COMPRESSION_LERC}},
};

TEST(TiffDecoder, RoundTripsEveryLayoutExactly) {
  for (const auto& c : round_trips) {
    SCOPED_TRACE(c.name);
    // 37 x 21 divides evenly by none of the strip or tile sizes except 7-row and 3-row strips.
    // Tiles of 16 need 3 across and 2 down with padding at the edges, strips of 4 rows leave a
    // last one of a single row, and at 1 bit a row takes 5 bytes with 3 bits unused.
    const picture pic = make_picture(37, 21, c.format, c.depth, 3);
    recording_sink sink;
    const status s = decode(encode_tiff({pic}, c.how), sink);
    ASSERT_TRUE(s.is_ok()) << s.message();
    ASSERT_EQ(sink.frames.size(), 1u);
    expect_same(pic, sink.frames[0]);
    // How a picture is stored must leave no trace: a detail here would tell apart files that hold
    // the same picture in different layouts.
    EXPECT_TRUE(sink.details.empty());
  }
}

TEST(TiffDecoder, SixteenBitSamplesComeBigEndianFromEitherByteOrder) {
  picture pic = make_picture(2, 1, pixel_format::grey, 16);
  // make_picture serves only for the shape; its samples are replaced by two known values, 0x1234
  // and 0xabcd. The little-endian file stores the first as 34 12, and it must still arrive as 12
  // 34.
  pic.samples = {0x12, 0x34, 0xab, 0xcd};
  for (const bool big_endian : {false, true}) {
    recording_sink sink;
    ASSERT_TRUE(decode(encode_tiff({pic}, {.big_endian = big_endian}), sink).is_ok());
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].samples, pic.samples) << "big_endian=" << big_endian;
  }
}

// The pages differ in size, format and depth, so anything carried over from the first page would
// spoil the second.
TEST(TiffDecoder, EveryPageIsAFrameInFileOrder) {
  const picture first = make_picture(37, 21, pixel_format::rgb, 8, 1);
  const picture second = make_picture(10, 5, pixel_format::grey, 16, 2);
  recording_sink sink;
  ASSERT_TRUE(decode(encode_tiff({first, second}, {.compression = COMPRESSION_LZW}), sink).is_ok());
  ASSERT_EQ(sink.frames.size(), 2u);
  expect_same(first, sink.frames[0]);
  expect_same(second, sink.frames[1]);
}

TEST(TiffDecoder, PagesPastTheBudgetAreComparedAsTheFilesBytes) {
  // The pages differ in content, and the middle one in format, but each has 6 * 4 = 24 pixels, the
  // figure handed to the check below.
  const bytes file =
      encode_tiff({make_picture(6, 4, pixel_format::grey, 8, 1), make_picture(6, 4, pixel_format::rgb, 8, 2),
                   make_picture(6, 4, pixel_format::grey, 8, 3)},
                  {.compression = COMPRESSION_LZW});
  testing::expect_rest_as_file_bytes(decode_tiff, file, 2, 6 * 4);
}

// Both files give the same samples, as the decoder does not invert the white-is-zero one. The
// detail is then the only sign that a picture and its negative are not the same.
TEST(TiffDecoder, MinIsWhiteKeepsSamplesButAddsADetail) {
  const picture pic = make_picture(9, 4, pixel_format::grey, 8);
  recording_sink black, white;
  ASSERT_TRUE(decode(encode_tiff({pic}, {}), black).is_ok());
  ASSERT_TRUE(decode(encode_tiff({pic}, {.min_is_white = true}), white).is_ok());
  ASSERT_EQ(white.frames.size(), 1u);
  EXPECT_EQ(white.frames[0].samples, black.frames[0].samples);
  EXPECT_TRUE(black.details.empty());
  EXPECT_FALSE(white.details.empty());
}

TEST(TiffDecoder, JpegYCbCrArrivesAsRgb) {
  picture pic = make_picture(48, 32, pixel_format::rgb, 8);
  for (std::size_t i = 0; i < pic.samples.size(); ++i) {  // smooth, so JPEG keeps it close
    // i / 3 is the pixel and i % 3 the channel. Sample 151 is the green of pixel 50, at x = 2, y =
    // 1, and becomes 1 * 7 = 7. The largest values, 47 * 5 = 235 and 31 * 7 = 217, fit in a byte.
    const std::size_t x = i / 3 % 48, y = i / 3 / 48;
    pic.samples[i] = static_cast<std::uint8_t>(i % 3 == 0 ? x * 5 : i % 3 == 1 ? y * 7 : 128);
  }
  recording_sink sink;
  const status s = decode(encode_tiff({pic}, {.compression = COMPRESSION_JPEG, .rows_per_strip = 16}), sink);
  ASSERT_TRUE(s.is_ok()) << s.message();
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].shape.format, pixel_format::rgb);
  ASSERT_EQ(sink.frames[0].samples.size(), pic.samples.size());
  long total = 0;
  // JPEG is lossy, so the test measures the mean error and not equality. The bytes are subtracted
  // as int, so a difference below zero is kept and abs sees its true size.
  for (std::size_t i = 0; i < pic.samples.size(); ++i) total += std::abs(sink.frames[0].samples[i] - pic.samples[i]);
  // The division drops the remainder, which does not move the limit: over 4608 samples a total of
  // 18431 gives 3 and passes, while 18432 gives 4 and fails.
  EXPECT_LT(total / static_cast<long>(pic.samples.size()), 4);
}

// Signed and floating-point samples are valid TIFF, hence unsupported and not corrupt. The sink
// must not have received a frame by then.
TEST(TiffDecoder, SamplesThatAreNotUnsignedAreUnsupported) {
  const picture pic = make_picture(4, 4, pixel_format::grey, 16);
  for (const int format : {SAMPLEFORMAT_INT, SAMPLEFORMAT_IEEEFP}) {
    recording_sink sink;
    EXPECT_EQ(decode(encode_tiff({pic}, {.sample_format = format}), sink).which(), status::code::unsupported);
    EXPECT_TRUE(sink.frames.empty());
  }
}

TEST(TiffDecoder, StopsWhenTheSinkRefusesTheFrame) {
  recording_sink sink;
  // With a limit of 0 even 64 pixels are too many. The sink's refusal has to come back as the
  // decoder's own result, with no frame left behind.
  sink.pixel_limit = 0;
  const bytes data = encode_tiff({make_picture(8, 8, pixel_format::rgb, 8)}, {});
  EXPECT_EQ(decode_tiff(data, sink).which(), status::code::too_large);
  EXPECT_TRUE(sink.frames.empty());
}

TEST(TiffDecoder, DataCutInsideTheStripsIsCorrupt) {
  const picture pic = make_picture(40, 30, pixel_format::rgb, 8);
  // The directory has to come before the pixel data. At the end of the file it would be what the
  // cut removes, and the failure would say nothing about short strips.
  const bytes whole = encode_tiff({pic}, {.directory_first = true});
  bytes cut(whole.begin(), whole.end() - 1000);  // the directory stays, the pixel data ends early
  recording_sink sink;
  EXPECT_EQ(decode(cut, sink).which(), status::code::corrupt);
}

// Bytes 8 to 11 stay as written, enough for the opening clear code and two more 9-bit codes. Nine
// ones then read as code 511, while the table has barely grown past its first 258 entries.
TEST(TiffDecoder, DamagedLzwStripIsCorrupt) {
  const picture pic = make_picture(40, 30, pixel_format::rgb, 8);
  bytes data = encode_tiff({pic}, {.compression = COMPRESSION_LZW});
  // The strip follows the 8-byte header; all-ones codes early in it name
  // table entries that do not exist yet.
  for (std::size_t i = 12; i < 20; ++i) data[i] = 0xff;
  recording_sink sink;
  EXPECT_EQ(decode(data, sink).which(), status::code::corrupt);
}

// Reads from the highest byte down: the bytes 34 12 with a width of 2 give 0x1234. A width above 4
// would push the upper bytes out of the result, and at() throws on an offset past the end.
std::uint32_t get_le(const bytes& data, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | data.at(at + static_cast<std::size_t>(i));
  return v;
}

// The reverse of get_le, overwriting in place so that no offset in the file moves. Bits of `value`
// above `width` bytes are dropped.
void put_le(bytes& data, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    data.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offset of the entry for `tag` in a little-endian file's first directory.
std::size_t find_entry(const bytes& data, std::uint16_t tag) {
  // Bytes 4 to 7 of the header hold the directory's offset. The directory starts with a two-byte
  // count, followed by that many entries.
  const std::size_t directory = get_le(data, 4, 4);
  for (std::size_t i = 0, n = get_le(data, directory, 2); i < n; ++i) {
    // An entry has 12 bytes: tag (2), type (2), count (4), then the value or its offset (4). With
    // the directory at 8, entry 2 starts at 8 + 2 + 24 = 34.
    const std::size_t entry = directory + 2 + 12 * i;
    if (get_le(data, entry, 2) == tag) return entry;
  }
  // An ASSERT cannot be used in a function that returns a value. This marks the test as failed,
  // yet the caller carries on with offset 0.
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// Sets the one-value SHORT or LONG tag `tag`.
void patch_tag(bytes& data, std::uint16_t tag, std::uint32_t value) {
  const std::size_t entry = find_entry(data, tag);
  // A single value lies in the entry itself, from byte 8 on. A SHORT fills only the first two of
  // the four bytes, so the type decides the width, and a value meant for a SHORT must stay below
  // 65536.
  put_le(data, entry + 8, value, get_le(data, entry + 2, 2) == TIFF_SHORT ? 2 : 4);
}

// Renaming the planar configuration tag also takes that field away. The picture survives because
// TIFF's default for it is interleaved samples, which is how this file is written.
TEST(TiffDecoder, UnknownTagIsHarmless) {
  const picture pic = make_picture(12, 7, pixel_format::rgb, 8);
  bytes data = encode_tiff({pic}, {});
  // A tag number nobody defines, out of order: libtiff warns twice.
  put_le(data, find_entry(data, TIFFTAG_PLANARCONFIG), 60000, 2);
  recording_sink sink;
  ASSERT_TRUE(decode(data, sink).is_ok());
  expect_same(pic, sink.frames.at(0));
}

TEST(TiffDecoder, JpegStripThatEndsEarlyIsCorrupt) {
  // libjpeg only warns about the missing end and pads the picture.
  const picture pic = make_picture(48, 32, pixel_format::rgb, 8);
  bytes data = encode_tiff({pic}, {.compression = COMPRESSION_JPEG});
  // The stream itself stays whole in the file, but the directory now ends it after 300 bytes.
  // patch_tag sets a lone value, so this relies on the picture being a single strip.
  patch_tag(data, TIFFTAG_STRIPBYTECOUNTS, 300);
  recording_sink sink;
  EXPECT_EQ(decode(data, sink).which(), status::code::corrupt);
}

// Sets value `index` of the SHORT or LONG array tag `tag`.
void patch_array(bytes& data, std::uint16_t tag, std::uint32_t index, std::uint32_t value) {
  const std::size_t entry = find_entry(data, tag);
  const int width = get_le(data, entry + 2, 2) == TIFF_SHORT ? 2 : 4;
  const std::uint32_t count = get_le(data, entry + 4, 4);
  // In a helper, a failed ASSERT leaves only the helper: the test goes on with its data unpatched.
  ASSERT_LT(index, count);
  // Values that fit in four bytes sit in the entry, others lie elsewhere and the entry holds their
  // offset. Two SHORTs take 4 bytes and stay inside; four LONGs take 16 and do not.
  const std::size_t values = count * static_cast<std::uint32_t>(width) <= 4 ? entry + 8 : get_le(data, entry + 8, 4);
  put_le(data, values + index * static_cast<std::uint32_t>(width), value, width);
}

// Strip byte counts that disagree with the file: libtiff guesses some of
// them from the picture's size with only a warning while it reads the
// directory, and reads others short. No guess may become a picture.
TEST(TiffDecoder, StripByteCountsThatDisagreeWithTheFileAreCorrupt) {
  const picture pic = make_picture(24, 16, pixel_format::rgb, 8);
  const bytes one_strip = encode_tiff({pic}, {.directory_first = true});
  // A row is 24 * 3 = 72 bytes, so 16 rows in strips of 4 make strips 0 to 3 of 288 bytes each.
  // The short counts below end on row borders: 24 * 3 * 10 covers ten rows of the single strip, 24
  // * 3 * 2 two of a strip's four.
  const bytes strips = encode_tiff({pic}, {.rows_per_strip = 4, .directory_first = true});
  const bytes lzw = encode_tiff({pic}, {.compression = COMPRESSION_LZW, .rows_per_strip = 4, .directory_first = true});
  // The cases multiply this by 4 to get a count or offset that lies past the end of the file.
  const auto size = static_cast<std::uint32_t>(one_strip.size());
  const struct {
    const char* name;
    bytes data;
    std::uint16_t tag;
    std::uint32_t index, value;
  } cases[] = {
      {"one strip, its count beyond the file", one_strip, TIFFTAG_STRIPBYTECOUNTS, 0, size * 4},
      {"one strip, its count zero", one_strip, TIFFTAG_STRIPBYTECOUNTS, 0, 0},
      {"one strip, its count short", one_strip, TIFFTAG_STRIPBYTECOUNTS, 0, 24 * 3 * 10},
      {"the last strip's count beyond the file", strips, TIFFTAG_STRIPBYTECOUNTS, 3, size * 4},
      {"a middle strip's count zero", strips, TIFFTAG_STRIPBYTECOUNTS, 1, 0},
      {"a middle strip's count short", strips, TIFFTAG_STRIPBYTECOUNTS, 1, 24 * 3 * 2},
      {"a strip's offset beyond the file", strips, TIFFTAG_STRIPOFFSETS, 2, size * 4},
      {"an LZW strip's count beyond the file", lzw, TIFFTAG_STRIPBYTECOUNTS, 3, size * 4},
      {"an LZW strip's count short", lzw, TIFFTAG_STRIPBYTECOUNTS, 1, 10},
  };
  for (const auto& c : cases) {
    bytes data = c.data;
    patch_array(data, c.tag, c.index, c.value);
    recording_sink sink;
    const status s = decode(data, sink);
    EXPECT_EQ(s.which(), status::code::corrupt) << c.name << ": " << s.message();
  }
  // No byte counts at all (the tag renamed to one nobody defines).
  bytes missing = one_strip;
  put_le(missing, find_entry(missing, TIFFTAG_STRIPBYTECOUNTS), 60000, 2);
  recording_sink sink;
  EXPECT_EQ(decode(missing, sink).which(), status::code::corrupt);
}

TEST(TiffDecoder, AlphaThatIsNotStraightAddsADetail) {
  const picture pic = make_picture(9, 4, pixel_format::rgba, 8);
  bytes data = encode_tiff({pic}, {});
  std::vector<bytes> details;
  for (const std::uint16_t kind : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED}) {
    // The same file is patched twice, the second kind replacing the first, so the two results
    // differ in nothing but this field.
    patch_tag(data, TIFFTAG_EXTRASAMPLES, kind);
    recording_sink sink;
    ASSERT_TRUE(decode(data, sink).is_ok());
    // The samples come through as stored: premultiplied colours are not divided by their alpha.
    expect_same(pic, sink.frames.at(0));
    details.push_back(sink.details);
  }
  EXPECT_FALSE(details[0].empty());
  EXPECT_FALSE(details[1].empty());
  // The two kinds must be told apart from each other too, not just from straight alpha, which
  // leaves no detail in the round trips.
  EXPECT_NE(details[0], details[1]);
}

TEST(TiffDecoder, BlocksFarLargerThanTheFileAreRefusedBeforeAllocating) {
  struct claim {
    const char* name;
    tiff_options how;
    std::vector<std::uint16_t> tags;  // each set to `value`
    std::uint32_t value;
  };
  // Tile sides must be multiples of 16, and 65520 is the largest that a SHORT can hold. One such
  // RGB tile would take 65520 * 65520 * 3 bytes, about 12.9 GB; a plane strip of 16000 x 16000
  // takes 256 MB. The files behind these claims hold pictures of 16 x 16.
  const claim claims[] = {
      {"huge tiles", {.tile_size = 16}, {TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH}, 65520},
      {"huge plane strips",
       {.compression = COMPRESSION_LZW, .separate_planes = true},
       {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP},
       16000},
  };
  for (const claim& c : claims) {
    SCOPED_TRACE(c.name);
    bytes data = encode_tiff({make_picture(16, 16, pixel_format::rgb, 8)}, c.how);
    for (const std::uint16_t tag : c.tags) patch_tag(data, tag, c.value);
    recording_sink sink;
    const status s = decode(data, sink);
    EXPECT_EQ(s.which(), status::code::unsupported) << s.message();
  }
}

// Whatever the bytes, the decoder returns; an ok result delivered every
// row of every frame.
void expect_safe(const bytes& data) {
  recording_sink sink;
  // Failing is a fine answer to damaged bytes. Only an ok result makes a promise that can be
  // checked.
  if (!decode(data, sink).is_ok()) return;
  ASSERT_FALSE(sink.frames.empty());
  // A page that stopped early under an ok result would show here as fewer bytes than the row size
  // times the height.
  for (const picture& frame : sink.frames) EXPECT_EQ(frame.samples.size(), *row_size(frame.shape) * frame.shape.height);
}

TEST(TiffDecoder, SurvivesTruncatedAndScribbledFiles) {
  const picture pic = make_picture(37, 21, pixel_format::rgb, 8);
  const tiff_options layouts[] = {{.compression = COMPRESSION_LZW, .rows_per_strip = 4},
                                  {.compression = COMPRESSION_ADOBE_DEFLATE, .tile_size = 16, .separate_planes = true},
                                  {.compression = COMPRESSION_PACKBITS, .directory_first = true}};
  for (const tiff_options& how : layouts) {
    // With two pages, a cut can leave the first one whole. The decoder must still fail then, and
    // not return ok for the page it managed to read.
    const bytes whole = encode_tiff({pic, pic}, how);
    for (std::size_t size = 0; size < whole.size(); size += 7) {
      const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      recording_sink sink;
      EXPECT_FALSE(decode(cut, sink).is_ok()) << "cut at " << size;
    }
    for (std::size_t i = 0; i < whole.size(); i += 3) {
      // Each round starts from a fresh copy, so exactly one byte is touched at a time.
      bytes scribbled = whole;
      // The mask changes with the position, so different bits flip along the file. Where 0x5a + i
      // is a multiple of 256, as at i = 678, the mask is 0 and the file stays whole, which
      // expect_safe accepts as well.
      scribbled[i] ^= static_cast<std::uint8_t>(0x5a + i);
      expect_safe(scribbled);
    }
  }
}

TEST(TiffDecoder, OtherFormatsInTheSuitesAreRejectedSafely) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VESKADOR_TESTSUITES)) {
    if (!entry.is_regular_file()) continue;
    const bytes data = testing::read_file(entry.path());
    recording_sink sink;
    // This holds only while the suites contain no TIFF that the decoder can read; adding one there
    // would fail the test.
    EXPECT_FALSE(decode(data, sink).is_ok()) << entry.path();
    ++files;
  }
  // An empty directory would pass the loop without checking anything, so at least one file must
  // have been tried.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace veskador
