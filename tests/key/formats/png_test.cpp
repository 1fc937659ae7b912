// SPDX-License-Identifier: MIT
// Tests of the PNG decoder: PngSuite, round trips through libpng's writer,
// damaged files, animation chunks and hostile headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// VESKADOR_TESTSUITES comes from the build. There is no skip when the directory is missing:
// fs::directory_iterator throws on it, so the tests that walk the suite fail instead of passing
// with nothing read.
const fs::path suite_dir = fs::path(VESKADOR_TESTSUITES) / "pngsuite";

// Directory iteration has no fixed order, so the list is sorted to make a run, and the first file
// to fail in it, repeatable. Files without the .png extension are left out.
std::vector<fs::path> suite_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(suite_dir)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The PNG tests all reach the decoder through here. In what comes back, `result` is the decoder's
// status, and `sink` holds what it delivered: the pictures in `frames` and, in `details`, bytes
// that tell files apart beyond their samples.
decoded decode(const bytes& data) { return decode_with(decode_png, data); }

decoded decode_suite(const std::string& name) { return decode(read_file(suite_dir / name)); }

// --- chunk surgery for hand-made variants of encoded files ----------------

std::uint32_t crc32(const bytes& data, std::size_t from, std::size_t to) {
  // This is the CRC-32 that PNG prescribes, over the half-open range [from, to): it starts with
  // all ones, takes the low bit first and is complemented at the end. It is worked out here, apart
  // from libpng, so that an edited chunk can be given a matching CRC.
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= data[i];
    // `0u - (crc & 1u)` is a mask: a low bit of 1 gives 0xffffffff and the polynomial is mixed in,
    // a low bit of 0 gives 0 and the value is only shifted. A crc of 1 thus becomes 0xedb88320,
    // and a crc of 2 becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the most significant byte first, the order of every integer in a PNG: 0x01020304 is
// added as 01 02 03 04.
void put_be32(bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// A chunk without its length and CRC. Both are worked out again by join_chunks, so a test may
// change `body` freely and still get a well-formed file. Damage that must leave a CRC wrong has to
// be done to the joined bytes instead.
struct chunk {
  std::string type;
  bytes body;
};

// The inverse of join_chunks. It expects a well-formed file: the signature is skipped and the CRCs
// are dropped without a look, and each length is taken as it stands. Split first and damage
// afterwards, not the other way round.
std::vector<chunk> split_chunks(const bytes& png) {
  std::vector<chunk> chunks;
  // Chunks start after the 8-byte signature. The smallest chunk, one with an empty body such as
  // IEND, takes 12 bytes: 4 of length, 4 of type and 4 of CRC.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[pos]} << 24) | (std::size_t{png[pos + 1]} << 16) |
                               (std::size_t{png[pos + 2]} << 8) | png[pos + 3];
    chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                      bytes(png.begin() + pos + 8, png.begin() + pos + 8 + length)});
    // The length field counts the body alone, hence the 12 on top: an IHDR with its 13-byte body
    // moves `pos` from 8 to 33.
    pos += length + 12;
  }
  return chunks;
}

// Writes the chunks with correct lengths and CRCs.
bytes join_chunks(const std::vector<chunk>& chunks) {
  bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const chunk& c : chunks) {
    put_be32(out, static_cast<std::uint32_t>(c.body.size()));
    // Taken after the length has been written, because the CRC covers the type and the body but
    // not the length.
    const std::size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.body.begin(), c.body.end());
    put_be32(out, crc32(out, start, out.size()));
  }
  return out;
}

// Gives the index of the first chunk of that type. The type has to be present: a miss fails the
// test but does not stop it, and the index returned is then chunks.size(), one past the last
// chunk.
std::size_t find_chunk(const std::vector<chunk>& chunks, const std::string& type) {
  const auto it = std::find_if(chunks.begin(), chunks.end(), [&](const chunk& c) { return c.type == type; });
  EXPECT_NE(it, chunks.end()) << type;
  return static_cast<std::size_t>(it - chunks.begin());
}

// Offset in the file of the first body byte of the first `type` chunk.
std::size_t body_offset(const bytes& png, const std::string& type) {
  std::size_t pos = 8;
  for (const chunk& c : split_chunks(png)) {
    // Eight bytes of length and type come before the body, so for IHDR, the first chunk, the
    // result is 8 + 8 = 16. Callers rely on this layout to reach the length field at 8 bytes
    // before the offset.
    if (c.type == type) return pos + 8;
    pos += c.body.size() + 12;
  }
  // A missing chunk is recorded as a failure, and the 0 returned with it points at the signature,
  // not at a body.
  ADD_FAILURE() << "no " << type;
  return 0;
}

bytes text_of(const std::string& s) { return bytes(s.begin(), s.end()); }

// --- PngSuite --------------------------------------------------------------

TEST(PngSuite, EveryValidFileDecodesAndEveryDamagedOneFails) {
  int valid = 0, damaged = 0;
  for (const fs::path& path : suite_files()) {
    const std::string name = path.filename().string();
    const decoded d = decode(read_file(path));
    // PngSuite gives its deliberately broken files names that start with x. They only have to
    // fail; the status code is left open, since their kinds of damage differ.
    if (name[0] == 'x') {
      ++damaged;
      EXPECT_FALSE(d.result.is_ok()) << name;
      continue;
    }
    ++valid;
    // ASSERT and not EXPECT, because the lines below index into `frames`, which may be empty after
    // a failure.
    ASSERT_TRUE(d.result.is_ok()) << name << ": " << d.result.message();
    ASSERT_EQ(d.sink.frames.size(), 1u) << name;
    const picture& frame = d.sink.frames[0];
    // Rows are stored without gaps, so the sample count is the bytes of a row times the height.
    // row_size gives a value that must be dereferenced; for a shape that has been decoded it is
    // taken to be present.
    EXPECT_EQ(frame.samples.size(), *row_size(frame.shape) * frame.shape.height) << name;
  }
  // Without these lower bounds an empty or half-unpacked suite directory would pass, as the loop
  // would have little or nothing to check.
  EXPECT_GT(valid, 150);
  EXPECT_GT(damaged, 10);
}

TEST(PngSuite, InterlacedFilesMatchTheirNonInterlacedTwins) {
  int pairs = 0;
  for (const fs::path& path : suite_files()) {
    std::string name = path.filename().string();
    // The fourth letter of a PngSuite name tells the interlacing: basi0g01.png is interlaced and
    // basn0g01.png is the same picture without it. Broken files are left out, as they have no
    // picture to compare.
    if (name[0] == 'x' || name[3] != 'i') continue;
    std::string twin = name;
    twin[3] = 'n';
    // Not every interlaced file need have a twin. Those without one are passed over, and the count
    // of pairs at the end makes sure that enough were compared.
    if (!fs::exists(suite_dir / twin)) continue;
    ++pairs;
    const decoded interlaced = decode_suite(name);
    const decoded plain = decode_suite(twin);
    ASSERT_TRUE(interlaced.result.is_ok() && plain.result.is_ok()) << name;
    expect_same_picture(plain.sink.frames.at(0), interlaced.sink.frames.at(0), name);
  }
  EXPECT_GE(pairs, 30);
}

TEST(PngSuite, SamplesKeepTheirStoredValues) {
  // One row for each file. An empty `first_bytes` makes the comparison of leading bytes pass
  // trivially, so the palette rows check only format, depth and range. For 16-bit files
  // `max_value` is 255 because `samples` holds single bytes, two for each sample.
  struct known {
    const char* file;
    pixel_format format;
    std::uint8_t depth;
    unsigned max_value;  // no sample above
    bytes first_bytes;
  };
  const known table[] = {
      // 16-bit samples arrive most significant byte first: 0x0000, 0x0900, 0x1200.
      {"basn0g16.png", pixel_format::grey, 16, 255, {0x00, 0x00, 0x09, 0x00, 0x12, 0x00}},
      // Sub-8-bit samples: one byte each, holding the value, not scaled.
      {"basn0g01.png", pixel_format::grey, 1, 1, bytes(31, 1)},
      {"basn0g02.png", pixel_format::grey, 2, 3, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
      {"basn0g04.png", pixel_format::grey, 4, 15, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}},
      {"basn3p01.png", pixel_format::palette, 1, 1, {}},
      {"basn3p02.png", pixel_format::palette, 2, 3, {}},
  };
  for (const known& k : table) {
    const decoded d = decode_suite(k.file);
    ASSERT_TRUE(d.result.is_ok()) << k.file;
    const picture& frame = d.sink.frames.at(0);
    EXPECT_EQ(frame.shape.format, k.format) << k.file;
    EXPECT_EQ(frame.shape.bit_depth, k.depth) << k.file;
    // Catches scaling: a 2-bit sample of 3 stretched to 8 bits would be 255 and break the limit of
    // 3.
    EXPECT_LE(*std::max_element(frame.samples.begin(), frame.samples.end()), k.max_value) << k.file;
    EXPECT_TRUE(std::equal(k.first_bytes.begin(), k.first_bytes.end(), frame.samples.begin())) << k.file;
  }
  // basn0g01's first row is 31 white pixels and one black.
  const decoded bits = decode_suite("basn0g01.png");
  // Index 31 is the last pixel of the first row. The table has already checked the 31 ones before
  // it, so together they fix both the bit order and that 1 stands for white.
  EXPECT_EQ(bits.sink.frames.at(0).samples.at(31), 0);
}

TEST(PngSuite, PaletteTransparencyGoesIntoThePalette) {
  const decoded d = decode_suite("tm3n3p02.png");  // 4 colours, tRNS 00 55 aa
  ASSERT_TRUE(d.result.is_ok()) << d.result.message();
  const auto& palette = d.sink.frames.at(0).shape.palette;
  // The palette has four bytes an entry with alpha last, so 4 colours make 16 bytes and the alpha
  // of entry i is at 4 * i + 3. The three tRNS bytes land at 3, 7 and 11.
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(palette[3], 0x00);
  EXPECT_EQ(palette[7], 0x55);
  EXPECT_EQ(palette[11], 0xaa);
  EXPECT_EQ(palette[15], 0xff);  // past the end of tRNS: opaque
  // The alpha values are already part of the palette, so they must not be reported a second time
  // as a detail.
  EXPECT_TRUE(d.sink.details.empty());
}

TEST(PngSuite, KeyColourIsADetail) {
  // For grey and RGB files tRNS names one colour that counts as transparent. The detail is the
  // chunk's type, its length in four bytes and its body: 2 bytes for the grey level 0x000f, or 6
  // for three 16-bit values of 0x00ff. The row without tRNS shows that nothing is reported when
  // there is nothing to tell.
  const struct {
    const char* file;
    bytes detail;
  } table[] = {
      {"tbbn0g04.png", {'t', 'R', 'N', 'S', 0, 0, 0, 2, 0x00, 0x0f}},
      {"tbrn2c08.png", {'t', 'R', 'N', 'S', 0, 0, 0, 6, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff}},
      {"basn0g04.png", {}},  // no tRNS
  };
  for (const auto& row : table) {
    const decoded d = decode_suite(row.file);
    ASSERT_TRUE(d.result.is_ok()) << row.file;
    EXPECT_EQ(d.sink.details, row.detail) << row.file;
  }
}

// --- round trips through libpng's writer -----------------------------------

struct layout {
  pixel_format format;
  std::uint8_t depth;
};

class PngRoundTrip : public ::testing::TestWithParam<layout> {};

// A picture PNG can hold: palettes no longer than the depth allows, and
// some palette entries translucent.
picture storable_picture(std::uint32_t width, std::uint32_t height, layout l) {
  picture pic = make_picture(width, height, l.format, l.depth);
  auto& palette = pic.shape.palette;
  // An index of `depth` bits reaches 2^depth entries of four bytes each, which is 4 << depth: 8
  // bytes for depth 1 and 64 for depth 4. std::min keeps a shorter palette from being padded out
  // with zeros.
  if (!palette.empty() && l.depth < 8) palette.resize(std::min<std::size_t>(palette.size(), 4u << l.depth));
  // Eight bytes are two entries. The first becomes fully transparent and the second partly so,
  // which makes the writer emit a tRNS chunk that the decoder has to merge back. Pictures without
  // a palette pass through unchanged.
  if (palette.size() >= 8) {
    palette[3] = 0;
    palette[7] = 100;
  }
  return pic;
}

TEST_P(PngRoundTrip, AnyEncodingGivesThePictureBack) {
  // The options are, in order, interlacing, the compression level and whether to add a tEXt chunk.
  // None of them may show in the decoded picture.
  const struct {
    const char* name;
    png_options options;
  } encodings[] = {
      {"default", {}},
      {"stored, with tEXt", {false, 0, true}},
      {"level 9, with tEXt", {false, 9, true}},
      {"interlaced", {true, 6, false}},
  };
  // A width of 13 leaves rows of small samples ending inside a byte: 13 one-bit samples fill one
  // byte and 5 bits of the next. With a width of 1, the interlacing passes that start at column 1,
  // 2 or 4 have no pixels at all.
  for (const std::uint32_t width : {13u, 1u}) {
    const picture pic = storable_picture(width, 7, GetParam());
    for (const auto& encoding : encodings) {
      const std::string what = std::string(encoding.name) + " width " + std::to_string(width);
      const decoded d = decode(encode_png(pic, encoding.options));
      ASSERT_TRUE(d.result.is_ok()) << what << ": " << d.result.message();
      ASSERT_EQ(d.sink.frames.size(), 1u) << what;
      expect_same_picture(pic, d.sink.frames[0], what);
      // A text chunk does not count as a detail, so files that differ only in their text come out
      // alike.
      EXPECT_TRUE(d.sink.details.empty()) << what;
    }
  }
}

// These are the fifteen pairs of colour type and bit depth that the PNG standard allows.
INSTANTIATE_TEST_SUITE_P(Layouts, PngRoundTrip,
                         ::testing::Values(layout{pixel_format::grey, 1}, layout{pixel_format::grey, 2},
                                           layout{pixel_format::grey, 4}, layout{pixel_format::grey, 8},
                                           layout{pixel_format::grey, 16}, layout{pixel_format::grey_alpha, 8},
                                           layout{pixel_format::grey_alpha, 16}, layout{pixel_format::rgb, 8},
                                           layout{pixel_format::rgb, 16}, layout{pixel_format::rgba, 8},
                                           layout{pixel_format::rgba, 16}, layout{pixel_format::palette, 1},
                                           layout{pixel_format::palette, 2}, layout{pixel_format::palette, 4},
                                           layout{pixel_format::palette, 8}));

// --- damaged and hostile files ---------------------------------------------

bytes sample_png() { return encode_png(make_picture(40, 30, pixel_format::rgb), {false, 6, true}); }

TEST(PngDamage, DamagedDataIsCorrupt) {
  const bytes good = sample_png();
  // Shows that the undamaged file decodes, so each failure below is due to its damage.
  ASSERT_TRUE(decode(good).result.is_ok());
  const std::size_t idat = body_offset(good, "IDAT");
  const std::size_t text = body_offset(good, "tEXt");

  // Takes the file by value, so `good` stays whole for the next row. The CRC is left as it was,
  // which is what should give the flip away.
  auto flipped = [](bytes data, std::size_t at) {
    data.at(at) ^= 0x10;
    return data;
  };
  auto cut = [&](std::size_t size) { return bytes(good.begin(), good.begin() + static_cast<long>(size)); };
  // The zlib stream itself damaged, with every CRC right.
  std::vector<chunk> chunks = split_chunks(good);
  // Index 10 is past the two-byte zlib header, inside the compressed data. join_chunks then writes
  // a matching CRC, so the damage can only be noticed while inflating.
  chunks[find_chunk(chunks, "IDAT")].body[10] ^= 0x55;
  const bytes bad_zlib = join_chunks(chunks);
  // The Adler-32 at the end of the zlib stream wrong, every CRC right.
  chunks = split_chunks(good);
  chunks[find_chunk(chunks, "IDAT")].body.back() ^= 0x01;
  const bytes bad_adler = join_chunks(chunks);
  chunks = split_chunks(good);
  chunks.pop_back();
  const bytes no_iend = join_chunks(chunks);
  bytes long_chunk = good;
  // The length starts 8 bytes before the body. With 0x40 on top it is at least 1 GiB, still within
  // PNG's own limit of 2^31 - 1, so only the size of the file shows that it is wrong.
  long_chunk[idat - 8] = 0x40;  // IDAT length past the end of the file

  const struct {
    const char* name;
    bytes data;
  } table[] = {
      {"byte flipped in IDAT", flipped(good, idat + 20)},
      {"byte flipped in tEXt", flipped(good, text + 3)},
      {"zlib data damaged", bad_zlib},
      {"zlib checksum wrong", bad_adler},
      {"cut in IDAT", cut(idat + 30)},
      {"cut before IEND", cut(good.size() - 12)},
      {"last byte missing", cut(good.size() - 1)},
      {"IEND missing", no_iend},
      {"chunk longer than the file", long_chunk},
  };
  for (const auto& row : table) {
    const decoded d = decode(row.data);
    // Failing is not enough here: the status has to be `corrupt`, not `unsupported` or
    // `too_large`.
    EXPECT_EQ(d.result.which(), status::code::corrupt) << row.name << ": " << d.result.message();
  }
}

TEST(PngDamage, EverySingleFlippedBitIsCaught) {
  // Every byte up to the end of IEND is covered by the signature, a length
  // or a CRC, so no flip may pass as a good picture.
  const bytes good = encode_png(make_picture(5, 3, pixel_format::palette, 4), {true, 6, true});
  for (std::size_t at = 0; at < good.size(); ++at) {
    // 0x20 is the bit that turns an upper-case letter into a lower-case one. In a chunk's type it
    // can make a critical chunk look like one that may be ignored.
    for (const std::uint8_t bit : {0x01, 0x20, 0x80}) {
      bytes bad = good;
      bad[at] ^= bit;
      EXPECT_FALSE(decode(bad).result.is_ok()) << "byte " << at << " bit " << int{bit};
    }
  }
}

TEST(PngDamage, HostileHeaders) {
  // Swaps the header of a good file and leaves its 40 by 30 image data in place. The 13 bytes are
  // width, height, depth, colour type, compression, filter and interlacing. join_chunks gives them
  // a correct CRC, so only the values can be objected to.
  auto with_ihdr = [](std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
                      std::uint8_t interlace) {
    std::vector<chunk> chunks = split_chunks(sample_png());
    bytes& ihdr = chunks[0].body;
    ihdr.clear();
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    return join_chunks(chunks);
  };
  // Wider than the pixel limit allows: refused before libpng looks at it.
  EXPECT_EQ(decode(with_ihdr(1u << 29, 1, 8, 2, 0)).result.which(), status::code::too_large);
  // 2 GB of frame (or of one row) promised by a few hundred bytes: refused
  // before any frame is announced or buffer allocated.
  for (const bytes& promise : {with_ihdr(16000, 16000, 16, 6, 1), with_ihdr(1u << 28, 1, 16, 6, 0)}) {
    const decoded d = decode(promise);
    EXPECT_EQ(d.result.which(), status::code::corrupt);
    EXPECT_TRUE(d.sink.frames.empty());
  }
  // A critical chunk nobody knows.
  std::vector<chunk> chunks = split_chunks(sample_png());
  // An upper-case first letter marks a chunk as critical: a decoder that does not know it may not
  // go on. The file itself is intact, hence `unsupported` and not `corrupt`. It goes in at index 1
  // because IHDR has to stay first.
  chunks.insert(chunks.begin() + 1, chunk{"ABCD", text_of("what")});
  EXPECT_EQ(decode(join_chunks(chunks)).result.which(), status::code::unsupported);
}

// What libpng would only warn about, or report as a benign error, on its
// default settings: each is damage all the same.
TEST(PngDamage, WhatLibpngForgivesIsCorrupt) {
  const std::vector<chunk> good = split_chunks(sample_png());
  const std::size_t idat = find_chunk(good, "IDAT");
  auto variant = [&](auto&& change) {
    std::vector<chunk> chunks = good;
    change(chunks);
    return join_chunks(chunks);
  };
  // A text chunk after the image data with its CRC wrong: read by
  // png_read_end, after every row was delivered.
  bytes late_text = variant([&](std::vector<chunk>& c) {
    const chunk text = c[find_chunk(c, "tEXt")];
    c.erase(c.begin() + static_cast<long>(find_chunk(c, "tEXt")));
    c.insert(c.end() - 1, text);
  });
  late_text.at(body_offset(late_text, "tEXt") + 2) ^= 0x04;
  bytes unknown_chunk = variant([&](std::vector<chunk>& c) { c.insert(c.begin() + 1, chunk{"vsKa", text_of("x")}); });
  unknown_chunk.at(body_offset(unknown_chunk, "vsKa")) ^= 0x01;

  const picture four = make_picture(9, 5, pixel_format::palette, 4);
  std::vector<chunk> indexed = split_chunks(encode_png(four));
  const struct {
    const char* name;
    bytes data;
  } table[] = {
      {"CRC wrong in a text chunk after IDAT", late_text},
      {"CRC wrong in an unknown ancillary chunk", unknown_chunk},
      {"data after the end of the zlib stream",
       variant([&](std::vector<chunk>& c) { c[idat].body.insert(c[idat].body.end(), {1, 2, 3, 4, 5, 6}); })},
      {"image data split by another chunk", variant([&](std::vector<chunk>& c) {
         chunk& data = c[find_chunk(c, "IDAT")];
         chunk rest{"IDAT", bytes(data.body.begin() + 20, data.body.end())};
         data.body.resize(20);
         c.insert(c.begin() + static_cast<long>(find_chunk(c, "IDAT")) + 1, {chunk{"tIME", bytes(7, 1)}, rest});
       })},
      {"tRNS with more entries than the palette",
       [&] {
         std::vector<chunk> c = indexed;
         c.insert(c.begin() + static_cast<long>(find_chunk(c, "PLTE")) + 1,
                  chunk{"tRNS", bytes(c[find_chunk(c, "PLTE")].body.size() / 3 + 1, 128)});
         return join_chunks(c);
       }()},
      {"indices beyond the palette",
       [&] {
         std::vector<chunk> c = indexed;
         c[find_chunk(c, "PLTE")].body.resize(6);  // two colours for indices up to 15
         return join_chunks(c);
       }()},
  };
  for (const auto& row : table) {
    const decoded d = decode(row.data);
    EXPECT_EQ(d.result.which(), status::code::corrupt) << row.name << ": " << d.result.message();
  }
}

// --- APNG ------------------------------------------------------------------

// An APNG whose default image is `png`'s, with one later frame whose
// (undecoded) data is `later`. `default_in_animation` puts an fcTL before
// the IDAT.
bytes make_apng(const bytes& png, const bytes& later, bool default_in_animation) {
  std::vector<chunk> chunks = split_chunks(png);
  // Announces two frames, played without end.
  const bytes actl = {0, 0, 0, 2, 0, 0, 0, 0};
  // An fcTL body is 26 bytes and begins with a sequence number. fcTL and fdAT share one numbering,
  // which here runs 0, 1, 2 in file order whether or not the default image takes part.
  bytes fctl0(26, 0), fctl1(26, 0);
  fctl1[3] = 1;
  bytes fdat = {0, 0, 0, 2};
  fdat.insert(fdat.end(), later.begin(), later.end());
  std::vector<chunk> animation = {{"fcTL", fctl1}, {"fdAT", fdat}};
  if (!default_in_animation) animation.insert(animation.begin(), {"fcTL", fctl0});
  const std::size_t idat = find_chunk(chunks, "IDAT");
  // The chunks go in from the back to the front: first behind the IDAT, then before it, then at
  // index 1. In any other order `idat` would no longer point at the IDAT when it is used.
  chunks.insert(chunks.begin() + static_cast<long>(idat) + 1, animation.begin(), animation.end());
  if (default_in_animation) chunks.insert(chunks.begin() + static_cast<long>(idat), {"fcTL", fctl0});
  chunks.insert(chunks.begin() + 1, {"acTL", actl});
  return join_chunks(chunks);
}

TEST(PngAnimation, LaterFramesAndTheirPlacementAreDetails) {
  const bytes png = sample_png();
  const decoded plain = decode(png);
  ASSERT_TRUE(plain.result.is_ok());
  const decoded a = decode(make_apng(png, text_of("frame one"), true));
  const decoded b = decode(make_apng(png, text_of("frame two"), true));
  const decoded c = decode(make_apng(png, text_of("frame one"), false));
  for (const decoded* d : {&a, &b, &c}) {
    ASSERT_TRUE(d->result.is_ok()) << d->result.message();
    ASSERT_EQ(d->sink.frames.size(), 1u);
    expect_same_picture(plain.sink.frames[0], d->sink.frames[0], "default image");
    EXPECT_FALSE(d->sink.details.empty());
  }
  EXPECT_NE(a.sink.details, b.sink.details);  // later frames differ
  EXPECT_NE(a.sink.details, c.sink.details);  // default image in or out of the animation
  // The same file must give the same details each time, or the two differences above would prove
  // nothing.
  EXPECT_EQ(decode(make_apng(png, text_of("frame one"), true)).sink.details, a.sink.details);
}

TEST(PngAnimation, DamagedLaterFrameIsCorrupt) {
  bytes apng = make_apng(sample_png(), text_of("frame one"), true);
  // Four bytes of sequence number come first in fdAT, so this changes the second letter of the
  // frame's data. That data is no real image, yet the stale CRC alone must fail the file.
  apng.at(body_offset(apng, "fdAT") + 5) ^= 0x01;
  EXPECT_EQ(decode(apng).result.which(), status::code::corrupt);
}

}  // namespace
}  // namespace veskador::testing
