// SPDX-License-Identifier: MIT
// JPEG decoding: samples as the library's standard settings give them, and
// damaged streams refused even where libjpeg only warns.
#include <gtest/gtest.h>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

TEST(Jpeg, DeliversGreyAndRgbInTheFilesOwnFormat) {
  for (pixel_format format : {pixel_format::grey, pixel_format::rgb}) {
    const picture pic = make_picture(33, 17, format);
    recording_sink sink;
    ASSERT_TRUE(decode_jpeg(encode_jpeg(pic, 95), sink).is_ok());
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].shape.format, format);
    EXPECT_EQ(sink.frames[0].shape.width, 33u);
    EXPECT_EQ(sink.frames[0].shape.height, 17u);
    EXPECT_EQ(sink.frames[0].samples.size(), 33u * 17u * channel_count(format));
  }
}

TEST(Jpeg, BaselineAndProgressiveOfOnePictureDecodeAlike) {
  // Lossless in the entropy coding only: both hold the same coefficients.
  const picture pic = make_picture(40, 24, pixel_format::rgb);
  recording_sink baseline, progressive;
  ASSERT_TRUE(decode_jpeg(encode_jpeg(pic, 90, false), baseline).is_ok());
  ASSERT_TRUE(decode_jpeg(encode_jpeg(pic, 90, true), progressive).is_ok());
  EXPECT_EQ(baseline.frames[0].samples, progressive.frames[0].samples);
}

TEST(Jpeg, DamagedStreamsAreNeverOk) {
  const bytes good = encode_jpeg(make_picture(64, 64, pixel_format::rgb), 90);
  struct damage {
    const char* name;
    bytes data;
  };
  bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  bytes header_only(good.begin(), good.begin() + 20);
  bytes garbled = good;
  for (std::size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i) garbled[i] = 0xFF;  // markers in data
  bytes extraneous = good;  // junk between two markers: libjpeg warns and goes on
  const std::size_t after_app0 = 4 + (std::size_t{good[4]} << 8 | good[5]);
  extraneous.insert(extraneous.begin() + static_cast<long>(after_app0), {0x12, 0x34, 0x56});
  // Every row decoded, only the end marker missing: libjpeg warns of a
  // premature end at jpeg_finish_decompress.
  bytes no_end_marker(good.begin(), good.end() - 2);
  // A progressive file cut short warns while jpeg_start_decompress reads
  // all its scans, before the first row.
  const bytes progressive = encode_jpeg(make_picture(64, 64, pixel_format::rgb), 90, true);
  bytes progressive_cut(progressive.begin(), progressive.begin() + static_cast<long>(progressive.size() * 2 / 3));
  const damage cases[] = {{"truncated", truncated},
                          {"header only", header_only},
                          {"garbled", garbled},
                          {"extraneous bytes", extraneous},
                          {"end marker missing", no_end_marker},
                          {"progressive cut short", progressive_cut}};
  for (const damage& c : cases) {
    recording_sink sink;
    const status s = decode_jpeg(c.data, sink);
    EXPECT_EQ(s.which(), status::code::corrupt) << c.name << ": " << s.message();
  }
}

}  // namespace
}  // namespace veskador::testing
