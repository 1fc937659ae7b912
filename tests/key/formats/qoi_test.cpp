// SPDX-License-Identifier: MIT
// Tests of the QOI decoder: hand-assembled op streams, round trips through
// encode_qoi, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::decode_with;
using testing::picture;

// A QOI file of width x height and `channels` around the op stream `ops`,
// the end mark added unless told otherwise.
bytes qoi(std::uint32_t width, std::uint32_t height, std::uint8_t channels, const bytes& ops, bool end_mark = true,
          std::uint8_t colour_space = 0) {
  bytes out{'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {width, height}) {
    // Width first, then height, each as four bytes with the highest byte first, as a QOI header
    // wants them: a width of 3 becomes 0, 0, 0, 3.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  out.push_back(channels);
  out.push_back(colour_space);
  out.insert(out.end(), ops.begin(), ops.end());
  // Seven zeros and a one close a whole QOI stream. A caller that passes false either wants a file
  // without them or puts its own tail at the end of `ops`.
  if (end_mark) out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// No encoder takes part here, so a mistake that encode_qoi and the decoder share, which a round
// trip would hide, shows up in these cases.
TEST(QoiOps, HandAssembledStreams) {
  // Colours hash to slot (r*3 + g*5 + b*7 + a*11) % 64.
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint8_t channels;
    bytes ops;
    bytes samples;
  } cases[] = {
      {"RGB keeps alpha 255", 1, 4, {0xfe, 10, 20, 30}, {10, 20, 30, 255}},
      {"RGBA", 1, 4, {0xff, 10, 20, 30, 40}, {10, 20, 30, 40}},
      {"RGB after RGBA keeps the alpha", 2, 4, {0xff, 1, 2, 3, 40, 0xfe, 4, 5, 6}, {1, 2, 3, 40, 4, 5, 6, 40}},
      // 0x40 | (dr+2)<<4 | (dg+2)<<2 | (db+2): -2, +1, 0 wrapping round 0.
      {"DIFF wraps", 1, 3, {0x40 | 0 << 4 | 3 << 2 | 2}, {254, 1, 0}},
      // dg = 40 - 32 = 8; dr - dg = 15 - 8 = 7, db - dg = 0 - 8 = -8.
      {"LUMA", 1, 3, {0x80 | 40, 0xf0}, {15, 8, 0}},
      {"RUN repeats the start colour", 3, 3, {0xc0 | 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RUN across rows", 2, 3, {0xfe, 9, 9, 9, 0xc0 | 2}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
      // (1*3 + 2*5 + 3*7 + 255*11) % 64 = 23.
      {"INDEX finds a colour seen before", 3, 3, {0xfe, 1, 2, 3, 0xfe, 7, 7, 7, 23}, {1, 2, 3, 7, 7, 7, 1, 2, 3}},
      {"INDEX of an empty slot is transparent black", 1, 4, {0x00}, {0, 0, 0, 0}},
      {"3 channels drop alpha", 1, 3, {0xff, 1, 2, 3, 4}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header's height comes from the expected samples, so these must fill whole rows. "RUN
    // across rows" lists 12 samples: 12 / 3 channels / 2 pixels wide gives 2 rows.
    const std::uint32_t height =
        static_cast<std::uint32_t>(c.samples.size() / c.channels / c.width);  // rows the samples fill
    const testing::decoded d = decode_with(decode_qoi, qoi(c.width, height, c.channels, c.ops));
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    ASSERT_EQ(d.sink.frames.size(), 1u);
    // The format follows the channel count in the header, not the ops: the first case has only an
    // RGB op but four channels, and must arrive as rgba.
    EXPECT_EQ(d.sink.frames[0].shape.format, c.channels == 4 ? pixel_format::rgba : pixel_format::rgb);
    EXPECT_EQ(d.sink.frames[0].shape.bit_depth, 8);
    EXPECT_EQ(d.sink.frames[0].samples, c.samples);
  }
}

// The sink gets three channels per pixel either way, so files that differ only in alpha deliver
// equal samples. Only the details can tell them apart.
TEST(QoiOps, AlphaInAThreeChannelFileIsADetail) {
  // A reader asking for four channels shows these alphas: any below 255
  // makes the coded data a detail, different for different alphas.
  const struct {
    const char* name;
    bytes ops;
    bytes samples;
    bool detail;
  } cases[] = {
      {"RGB ops", {0xfe, 1, 2, 3, 0xfe, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, false},
      {"RGBA op with alpha 255", {0xff, 1, 2, 3, 255, 0xfe, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, false},
      {"RGBA op with alpha 4", {0xff, 1, 2, 3, 4, 0xfe, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, true},
      {"RGBA op with alpha 5", {0xff, 1, 2, 3, 5, 0xfe, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, true},
      {"alpha 5 on the second pixel", {0xfe, 1, 2, 3, 0xff, 4, 5, 6, 5}, {1, 2, 3, 4, 5, 6}, true},
      {"INDEX of an empty slot", {0x00, 0xfe, 4, 5, 6}, {0, 0, 0, 4, 5, 6}, true},
  };
  std::vector<bytes> details;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::decoded d = decode_with(decode_qoi, qoi(2, 1, 3, c.ops));
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    EXPECT_EQ(d.sink.frames.at(0).samples, c.samples);
    EXPECT_EQ(d.sink.details.empty(), !c.detail);
    if (c.detail) {
      // The details must match none gathered from earlier cases. That covers the place of an alpha
      // as well as its value: alpha 5 on the first pixel and alpha 5 on the second have the same
      // samples but need different details.
      EXPECT_EQ(std::count(details.begin(), details.end(), d.sink.details), 0);
      details.push_back(d.sink.details);
    }
  }
}

// A picture with flat areas (runs, index hits), small steps (DIFF, LUMA)
// and jumps (RGB, RGBA).
picture varied(pixel_format format, std::uint32_t width, std::uint32_t height) {
  // Pixels that neither branch below touches keep what make_picture gave them: those with i % 97
  // of 70 or more and i % 5 of 3 or 4.
  picture pic = testing::make_picture(width, height, format, 8, 7);
  const std::size_t channels = channel_count(format);
  for (std::size_t i = 0; i < pic.samples.size() / channels; ++i) {
    std::uint8_t* px = &pic.samples[i * channels];
    // One run op covers at most 62 pixels, so 70 equal ones need a second op. The index counts
    // through the whole picture, so at a width of 61 the runs also cross row ends.
    if (i % 97 < 70) {  // flat runs longer than 62 pixels
      std::fill(px, px + channels, std::uint8_t{200});
    } else if (i % 5 < 3) {  // steps
      // Each channel climbs at its own pace. Pixel 70 is 100, 100, 100 and pixel 71 is 101, 102,
      // 103: the steps of +2 and +3 are too big for DIFF, whose range is -2 to +1, but fit LUMA.
      // The highest value is 100 + 6 * 4 = 124, so nothing wraps.
      for (std::size_t c = 0; c < channels; ++c) px[c] = static_cast<std::uint8_t>(100 + (i % 7) * (c + 1));
    }
  }
  return pic;
}

TEST(QoiRoundTrip, EncodedPicturesDecodeToTheSameSamples) {
  for (pixel_format format : {pixel_format::rgb, pixel_format::rgba}) {
    // The single pixel is the smallest picture there is. The other two differ in shape, so the
    // same pattern meets the row ends at different places.
    for (const picture& pic : {varied(format, 61, 17), testing::make_picture(1, 1, format), varied(format, 200, 3)}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " " + std::to_string(pic.shape.width));
      const testing::decoded d = decode_with(decode_qoi, testing::encode_qoi(pic));
      ASSERT_TRUE(d.result.is_ok()) << d.result.message();
      ASSERT_EQ(d.sink.frames.size(), 1u);
      EXPECT_EQ(d.sink.frames[0].shape.width, pic.shape.width);
      EXPECT_EQ(d.sink.frames[0].shape.height, pic.shape.height);
      EXPECT_EQ(d.sink.frames[0].shape.format, format);
      EXPECT_EQ(d.sink.frames[0].samples, pic.samples);
    }
  }
}

// Each file breaks one rule, and all must give corrupt rather than another error. 0xc0 | 2 is a
// run of three in a picture of two pixels, "ops beyond the picture" has a valid end mark after one
// pixel too many, and the cut header has 13 of its 14 bytes.
TEST(QoiHostile, BrokenFilesAreCorrupt) {
  const struct {
    const char* name;
    bytes file;
  } cases[] = {
      {"end mark missing", qoi(1, 1, 3, {0xfe, 1, 2, 3}, false)},
      {"end mark wrong", qoi(1, 1, 3, {0xfe, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 2}, false)},
      {"ops beyond the picture", qoi(1, 1, 3, {0xfe, 1, 2, 3, 0xfe, 4, 5, 6})},
      {"run past the last pixel", qoi(2, 1, 3, {0xc0 | 2})},
      {"op cut short", qoi(1, 1, 3, {0xfe, 1, 2}, false)},
      {"no ops", qoi(1, 1, 3, {}, false)},
      {"5 channels", qoi(1, 1, 5, {0xfe, 1, 2, 3})},
      {"colour space 2", qoi(1, 1, 3, {0xfe, 1, 2, 3}, true, 2)},
      {"zero width", qoi(0, 1, 3, {})},
      {"header cut short", bytes{'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_with(decode_qoi, c.file).result.which(), status::code::corrupt);
  }
  // The colour space does not change the samples.
  EXPECT_EQ(decode_with(decode_qoi, qoi(1, 1, 3, {0xfe, 1, 2, 3}, true, 1)).sink.frames.at(0).samples,
            (bytes{1, 2, 3}));
}

TEST(QoiHostile, EveryTruncationFails) {
  for (pixel_format format : {pixel_format::rgb, pixel_format::rgba}) {
    const bytes file = testing::encode_qoi(varied(format, 23, 9));
    // The whole file has to decode first, or the failures of its cuts would prove nothing about
    // cutting.
    ASSERT_TRUE(decode_with(decode_qoi, file).result.is_ok());
    for (std::size_t size = 0; size < file.size(); ++size) {
      // Each cut is copied into a buffer of its own length, so the decoder is not handed memory
      // where the rest of the file still follows.
      const testing::decoded d = decode_with(decode_qoi, bytes(file.begin(), file.begin() + static_cast<long>(size)));
      ASSERT_EQ(d.result.which(), status::code::corrupt) << "cut at " << size;
    }
  }
}

TEST(QoiHostile, HugeHeaderStopsAtThePixelLimit) {
  // One run op could claim any size; a decoder allocating before asking
  // the sink would need 16 GiB for one row.
  testing::recording_sink sink;
  sink.pixel_limit = 268'435'456;
  // The single run op covers one pixel, far too few for this header. The answer must still be
  // too_large, not corrupt, which shows that the sink is asked before the ops are found to run
  // out.
  EXPECT_EQ(decode_qoi(qoi(0xffffffff, 0xffffffff, 4, {0xc0}), sink).which(), status::code::too_large);
  EXPECT_TRUE(sink.frames.empty());
}

TEST(QoiHostile, DamagedFilesNeverCrash) {
  // One seed has three channels and one has four, so the damage falls on both kinds of stream.
  const std::vector<bytes> seeds = {testing::encode_qoi(varied(pixel_format::rgb, 31, 11)),
                                    testing::encode_qoi(varied(pixel_format::rgba, 17, 13))};
  testing::expect_damage_handled(decode_qoi, seeds, 3000, 4242, 4);
}

}  // namespace
}  // namespace veskador
