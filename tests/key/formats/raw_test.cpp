// SPDX-License-Identifier: MIT
// Tests of camera raw files: what the raw decoder delivers from DNGs the
// test encoder writes (a preview first, the sensor data in a SubIFD),
// checked against LibRaw's own tool; the other raw layouts the fixtures
// write; which differences make another key; damaged files; TIFFs that
// LibRaw refuses.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/content_key.hpp"
#include "key/formats/decoders.hpp"
#include "key/sniff.hpp"
#include "recording_sink.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::decode_with;
using testing::dng_options;
using testing::encode_dng;
using testing::make_picture;
using testing::picture;

const picture preview = make_picture(24, 16, pixel_format::rgb, 8, 1);

picture mosaic(unsigned seed) { return make_picture(48, 32, pixel_format::grey, 16, seed); }

status key_of(const bytes& data, image_key& key) { return key_of_data(data, key); }

image_key key_or_fail(const bytes& data, const std::string& what) {
  image_key key;
  const status s = key_of(data, key);
  EXPECT_TRUE(s.is_ok()) << what << ": " << s.message();
  return key;
}

// Where the raw samples lie in a DNG from encode_dng: the mosaic's first
// samples, as libtiff wrote them (little-endian).
std::size_t raw_data_offset(const bytes& dng, const picture& raw) {
  bytes first;
  for (std::size_t i = 0; i < 8; i += 2) {
    first.push_back(raw.samples[i + 1]);
    first.push_back(raw.samples[i]);
  }
  const auto found = std::search(dng.begin(), dng.end(), first.begin(), first.end());
  EXPECT_NE(found, dng.end());
  return static_cast<std::size_t>(found - dng.begin());
}

// Every raw layout the fixtures write, as people call it.
constexpr struct {
  const char* what;
  testing::raw_layout layout;
} raw_layouts[] = {
    {"DNG, lossless JPEG tiles", testing::raw_layout::dng_lossless_tiles},
    {"DNG, one lossless JPEG strip", testing::raw_layout::dng_lossless_strip},
    {"Panasonic RW2", testing::raw_layout::rw2},
    {"Nikon NEF", testing::raw_layout::nef},
    {"Canon CR2", testing::raw_layout::cr2},
    {"Sony ARW, uncompressed", testing::raw_layout::arw},
    {"Sony ARW, compressed", testing::raw_layout::arw2},
};

// A mosaic `layout` holds, of picture `seed` (the next seed for Sony's
// compressed layout, whose mosaic is narrower).
picture mosaic_for(testing::raw_layout layout, unsigned seed) {
  return layout == testing::raw_layout::arw2 ? testing::raw_mosaic(layout, 64, 32, seed + 1)
                                             : testing::raw_mosaic(layout, 80, 32, seed);
}

TEST(Raw, DeliversTheSensorDataNotThePreview) {
  const picture raw = mosaic(2);
  const bytes dng = encode_dng(preview, raw, {.black_level = 64, .white_level = 60000});
  ASSERT_EQ(sniff_format(std::span(dng).first(std::min(dng.size(), tiff_sniff_size))), image_format::raw);

  const auto out = decode_with(decode_raw, dng);
  testing::expect_decoded_as(out, raw);
  EXPECT_FALSE(out.sink.details.empty());
}

// LibRaw's unprocessed_raw writes the unpacked raw area as a 16-bit PGM:
// the decoder delivers the same samples.
TEST(Raw, SamplesAreLibRawsOwnUnpackedData) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  for (unsigned seed : {3u, 4u}) {
    const bytes dng = encode_dng(preview, mosaic(seed), {.cfa_pattern = {1, 0, 2, 1}, .black_level = 128});
    const bytes pgm =
        testing::encode_with_tool(dng, "shot.dng", "unprocessed_raw {in} && mv {in}.pgm {out}", "raw.pgm");
    ASSERT_FALSE(pgm.empty()) << "unprocessed_raw failed";
    unsigned width = 0, height = 0, maxval = 0;
    int header = 0;
    const std::string text(pgm.begin(), pgm.begin() + static_cast<long>(std::min<std::size_t>(pgm.size(), 64)));
    ASSERT_EQ(std::sscanf(text.c_str(), "P5 %u %u %u%n", &width, &height, &maxval, &header), 3);
    const bytes samples(pgm.begin() + header + 1, pgm.end());

    const auto out = decode_with(decode_raw, dng);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 1u);
    EXPECT_EQ(out.sink.frames[0].shape.width, width);
    EXPECT_EQ(out.sink.frames[0].shape.height, height);
    EXPECT_TRUE(out.sink.frames[0].samples == samples) << "seed " << seed;
  }
}

// A raw file is its sensor data and how they are laid out and scaled: the
// preview changes nothing, every other field changes the picture, and
// neither its preview nor its mosaic stored as a plain picture is it.
TEST(Raw, TheKeyIsTheSensorDataWithTheirLayout) {
  const picture raw = mosaic(5);
  const image_key base = key_or_fail(encode_dng(preview, raw), "base");
  const struct {
    const char* what;
    bytes file;
    bool same;
  } cases[] = {
      {"another preview", encode_dng(make_picture(24, 16, pixel_format::rgb, 8, 9), raw), true},
      {"a preview of another size", encode_dng(make_picture(12, 8, pixel_format::rgb, 8, 1), raw), true},
      {"another camera", encode_dng(preview, raw, {.camera_model = "Other"}), true},
      {"other sensor data", encode_dng(preview, mosaic(6)), false},
      {"another black level", encode_dng(preview, raw, {.black_level = 256}), false},
      {"another white level", encode_dng(preview, raw, {.white_level = 4095}), false},
      {"another filter pattern", encode_dng(preview, raw, {.cfa_pattern = {2, 1, 1, 0}}), false},
      {"the mosaic as a 16-bit PNG", testing::encode_png(raw), false},
      {"the mosaic as a 16-bit TIFF", testing::encode_tiff({raw}), false},
      {"the preview as a PNG", testing::encode_png(preview), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_or_fail(c.file, c.what) == base, c.same) << c.what;
  }
}

// Cut anywhere, a DNG gets no key: not from its preview, not from part of
// its sensor data, not with a field lost at its end.
TEST(Raw, CutFilesGetNoKey) {
  const picture raw = mosaic(7);
  const bytes dng = encode_dng(preview, raw);
  const std::size_t data = raw_data_offset(dng, raw);
  for (std::size_t size = 8; size < dng.size(); ++size) {
    image_key key;
    const status s = key_of(bytes(dng.begin(), dng.begin() + static_cast<long>(size)), key);
    ASSERT_FALSE(s.is_ok()) << "cut at " << size << " of " << dng.size();
  }
  // Its raw data running past the end of the file (the strip's offset
  // moved back) are damaged data, which LibRaw reports while unpacking.
  bytes short_data = dng;
  const std::uint8_t entry[8] = {0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};  // StripOffsets, one LONG
  bytes strip_offset(entry, entry + 8);
  for (int i = 0; i < 4; ++i) strip_offset.push_back(static_cast<std::uint8_t>(data >> (8 * i)));
  const auto field = std::search(short_data.begin(), short_data.end(), strip_offset.begin(), strip_offset.end());
  ASSERT_NE(field, short_data.end());
  const std::size_t moved = short_data.size() - 500;
  for (int i = 0; i < 4; ++i) field[8 + i] = static_cast<std::uint8_t>(moved >> (8 * i));
  const auto out = decode_with(decode_raw, short_data);
  EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
}

// Damaged anywhere (cut, bits flipped in the directories or the data),
// a raw file decodes whole or fails: never a crash or a short frame.
TEST(Raw, DamageIsHandled) {
  const picture twelve_bits = testing::raw_mosaic(testing::raw_layout::nef, 80, 32, 14);
  const std::vector<bytes> seeds = {
      encode_dng(preview, mosaic(8)),
      encode_dng(make_picture(24, 16, pixel_format::rgb, 8, 2), mosaic(9), {.black_level = 100, .white_level = 4000}),
      testing::encode_raw(testing::raw_layout::dng_lossless_tiles, twelve_bits),
      testing::encode_raw(testing::raw_layout::rw2, twelve_bits),
      testing::encode_raw(testing::raw_layout::cr2, twelve_bits),
  };
  testing::expect_damage_handled(decode_raw, seeds, 600, 19, 8);
}

// Each raw layout the fixtures write, whole, unpacks to its mosaic exactly:
// lossless JPEG tiles and strips, Panasonic's packed blocks, uncompressed
// 16-bit words, Canon's sliced lossless JPEG and Sony's compressed blocks.
// The samples use 12 bits, the narrowest of the layouts; Sony's compressed
// layout keeps only even samples close together.
TEST(Raw, EveryLayoutDecodesWhole) {
  for (const auto& l : raw_layouts) {
    SCOPED_TRACE(l.what);
    const picture mosaic = mosaic_for(l.layout, 10);
    testing::expect_decoded_as(decode_with(decode_raw, testing::encode_raw(l.layout, mosaic)), mosaic);
  }
}

// A raw file whose sensor data are missing gets no key, in every layout:
// its data cut, emptied, or its offsets pointing past the end; a lossless
// JPEG strip or tile that does not start, which LibRaw gives up on without
// a word. Two such files that differ only in their date are not one
// picture: neither gets a key.
TEST(Raw, MissingSensorDataIsNeverKeyed) {
  using testing::raw_layout;
  for (const auto& l : raw_layouts) {
    const picture mosaic = mosaic_for(l.layout, 12);
    for (const auto& [how, damage] : testing::raw_damages) {
      SCOPED_TRACE(std::string(l.what) + ", " + how);
      for (const char* date : {"2024:05:01 12:00:00", "2024:05:02 12:00:00"}) {
        const bytes file = testing::encode_raw(l.layout, mosaic, {.damage = damage, .date = date});
        // Corrupt, or unsupported where LibRaw no longer takes the file
        // for a raw file (a CR2 whose one strip does not start).
        const auto out = decode_with(decode_raw, file);
        EXPECT_TRUE(out.result.which() == status::code::corrupt || out.result.which() == status::code::unsupported)
            << out.result.message();
        image_key key;
        EXPECT_FALSE(key_of(file, key).is_ok());
      }
    }
  }
  // The last lossless JPEG stream of the file (the last tile, or the one
  // strip) does not start: its start-of-image marker is broken.
  for (const auto& l : raw_layouts) {
    if (l.layout != raw_layout::dng_lossless_tiles && l.layout != raw_layout::dng_lossless_strip &&
        l.layout != raw_layout::cr2) {
      continue;
    }
    SCOPED_TRACE(std::string(l.what) + ", a stream that does not start");
    bytes file = testing::encode_raw(l.layout, mosaic_for(l.layout, 12));
    const std::uint8_t start[2] = {0xff, 0xd8};
    const auto last = std::find_end(file.begin(), file.end(), start, start + 2);
    ASSERT_NE(last, file.end());
    last[1] = 0x00;
    const status s = decode_with(decode_raw, file).result;
    EXPECT_TRUE(s.which() == status::code::corrupt || s.which() == status::code::unsupported) << s.message();
  }
}

// A TIFF that names a camera maker but holds a plain picture is LibRaw's
// to refuse, then the TIFF decoder's, with the same key as without the
// name; a plain TIFF never reaches LibRaw.
TEST(Raw, TiffsThatLibRawRefusesAreReadAsTiff) {
  const picture rgb = make_picture(20, 10, pixel_format::rgb, 8, 3);
  const picture grey = make_picture(20, 10, pixel_format::grey, 8, 4);
  for (const picture* pic : {&rgb, &grey}) {
    const bytes named = testing::encode_tiff({*pic}, {.make = "NIKON CORPORATION"});
    const bytes plain = testing::encode_tiff({*pic});
    EXPECT_EQ(sniff_format(named), image_format::raw);
    EXPECT_EQ(sniff_format(plain), image_format::tiff);
    EXPECT_EQ(key_or_fail(named, "named"), key_or_fail(testing::encode_png(*pic), "png"));
    testing::expect_decoded_as(decode_with(decode_raw, named), *pic);
  }
  // A file with a raw format's own signature that LibRaw does not take is
  // no picture.
  bytes fake = {'F', 'O', 'V', 'b'};
  fake.resize(4096, 0x5a);
  image_key key;
  EXPECT_EQ(key_of(fake, key).which(), status::code::not_recognised);
}

}  // namespace
}  // namespace veskador
