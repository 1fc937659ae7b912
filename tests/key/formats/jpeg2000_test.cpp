// SPDX-License-Identifier: MIT
// JPEG 2000: lossless JP2 files and raw codestreams made by opj_compress
// from PNGs give back the PNG's samples; damage and oversized headers never
// give a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_fields.hpp"
#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

decoded decode(const bytes& data) { return decode_with(decode_jpeg2000, data); }

// `pic` through opj_compress (lossless 5/3 unless `options` say otherwise,
// three resolution levels so that small pictures fit); the output name's
// extension, jp2 or j2k, chooses the container.
bytes opj(const picture& pic, const std::string& extension, const std::string& options = "") {
  return encode_with_tool(encode_png(pic), "in.png", "opj_compress -n 3 " + options + " -i {in} -o {out}",
                          "out." + extension);
}

TEST(Jpeg2000Decode, LosslessFileGivesThePngSamples) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  struct picture_case {
    pixel_format format;
    std::uint8_t bit_depth;
  };
  const picture_case cases[] = {
      {pixel_format::rgb, 8},  {pixel_format::rgba, 8},  {pixel_format::grey, 8},  {pixel_format::grey_alpha, 8},
      {pixel_format::rgb, 16}, {pixel_format::rgba, 16}, {pixel_format::grey, 16}, {pixel_format::grey, 1},
      {pixel_format::grey, 2}, {pixel_format::grey, 4},
  };
  for (const picture_case& c : cases) {
    const picture pic = make_picture(29, 17, c.format, c.bit_depth, c.bit_depth + 1);
    for (const char* extension : {"jp2", "j2k"}) {
      SCOPED_TRACE(::testing::Message() << extension << ", channels " << channel_count(c.format) << ", "
                                        << int{c.bit_depth} << " bits");
      const bytes file = opj(pic, extension);
      ASSERT_FALSE(file.empty()) << "opj_compress failed";
      const decoded out = decode(file);
      expect_decoded_as(out, pic);
      EXPECT_TRUE(out.sink.details.empty());
    }
  }
}

TEST(Jpeg2000Decode, LossyFileDecodesCloseToThePicture) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  // A smooth picture, so that lossy coding stays close to it.
  picture pic = make_picture(40, 24, pixel_format::rgb);
  for (std::size_t i = 0; i < pic.samples.size(); ++i) pic.samples[i] = static_cast<std::uint8_t>(i / 3 % 40 * 6);
  const bytes file = opj(pic, "jp2", "-I -r 10");
  ASSERT_FALSE(file.empty()) << "opj_compress failed";
  const decoded out = decode(file);
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 1u);
  ASSERT_EQ(out.sink.frames[0].samples.size(), pic.samples.size());
  long error = 0;
  for (std::size_t i = 0; i < pic.samples.size(); ++i)
    error += std::abs(out.sink.frames[0].samples[i] - pic.samples[i]);
  EXPECT_LT(error / static_cast<long>(pic.samples.size()), 12);
}

TEST(Jpeg2000Decode, TruncatedFilesAreCorrupt) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  for (const char* extension : {"jp2", "j2k"}) {
    const bytes file = opj(make_picture(60, 40, pixel_format::rgba), extension);
    ASSERT_FALSE(file.empty());
    // From within the main header to the end-of-codestream marker alone.
    for (const std::size_t size :
         {std::size_t{60}, file.size() / 3, file.size() / 2, file.size() - 10, file.size() - 2, file.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << extension << ", cut to " << size);
      const decoded out = decode(bytes(file.begin(), file.begin() + static_cast<long>(size)));
      EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
    }
  }
  // A tile part of length 0 runs to the end of the data, so only the
  // packets themselves can tell that some are missing.
  bytes open_ended = opj(make_picture(60, 40, pixel_format::rgb), "j2k");
  const std::uint8_t sot[] = {0xFF, 0x90};
  const auto tile = std::search(open_ended.begin(), open_ended.end(), std::begin(sot), std::end(sot));
  ASSERT_NE(tile, open_ended.end());
  std::fill(tile + 6, tile + 10, 0);
  EXPECT_TRUE(decode(open_ended).result.is_ok());
  for (const std::size_t size : {open_ended.size() / 2, open_ended.size() * 9 / 10}) {
    SCOPED_TRACE(::testing::Message() << "open-ended tile part cut to " << size);
    const decoded out = decode(bytes(open_ended.begin(), open_ended.begin() + static_cast<long>(size)));
    EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
  }
}

// `file` claiming side x side pixels in one tile: the codestream's SIZ
// marker (and the JP2 header box, which must agree with it) edited.
bytes claiming(bytes file, std::uint32_t side) {
  const std::uint8_t siz[] = {0xFF, 0x4F, 0xFF, 0x51};
  const auto codestream = std::search(file.begin(), file.end(), std::begin(siz), std::end(siz)) - file.begin();
  for (const std::size_t field : {8, 12, 24, 28}) put_be32(file, static_cast<std::size_t>(codestream) + field, side);
  const std::uint8_t ihdr[] = {'i', 'h', 'd', 'r'};
  const auto box = std::search(file.begin(), file.end(), std::begin(ihdr), std::end(ihdr));
  if (box != file.end()) {
    put_be32(file, static_cast<std::size_t>(box - file.begin()) + 4, side);
    put_be32(file, static_cast<std::size_t>(box - file.begin()) + 8, side);
  }
  return file;
}

TEST(Jpeg2000Decode, HeaderOverTheLimitIsRefusedBeforeDecoding) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  for (const char* extension : {"jp2", "j2k"}) {
    SCOPED_TRACE(extension);
    const bytes file = opj(make_picture(37, 23, pixel_format::rgb), extension);
    ASSERT_FALSE(file.empty());
    recording_sink sink;
    sink.pixel_limit = 0;
    EXPECT_EQ(decode_jpeg2000(claiming(file, 40000), sink).which(), status::code::too_large);
    ASSERT_EQ(sink.offered.size(), 1u);
    EXPECT_EQ(sink.offered[0].width, 40000u);
    EXPECT_EQ(sink.offered[0].height, 40000u);
  }
}

// Random cuts and bit flips: the decoder must not crash, and an ok result
// must come with complete frames.
TEST(Jpeg2000Decode, MutatedFilesAreHandled) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const std::vector<bytes> seeds = {
      opj(make_picture(21, 13, pixel_format::rgba), "jp2"),
      opj(make_picture(21, 13, pixel_format::grey, 16), "j2k"),
      opj(make_picture(21, 13, pixel_format::rgb), "jp2", "-I -r 10"),
  };
  for (const bytes& seed : seeds) ASSERT_FALSE(seed.empty());
  expect_damage_handled(decode_jpeg2000, seeds, 300, 2000, 4);
}

// The decoder that reads as it goes, which decodes a picture of several
// rows of tiles a band of them at a time, answers as the whole decode
// does, damaged or not: tiles in a JP2 with alpha, tiles and picture
// offset from the origin with their tile-parts split by resolution, lossy
// tiles with packet markers, one tile; bytes after a raw codestream's end,
// a box after a JP2's codestream.
TEST(Jpeg2000Decode, StreamingDecoderGivesTheSameAnswers) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  bytes trailed = opj(make_picture(24, 20, pixel_format::rgb, 8, 3), "j2k", "-t 8,8");
  trailed.insert(trailed.end(), {'t', 'r', 'a', 'i', 'l'});
  bytes boxed = opj(make_picture(20, 24, pixel_format::grey, 8, 4), "jp2", "-t 8,8");
  boxed.insert(boxed.end(), {0, 0, 0, 12, 'a', 'b', 'c', 'd', 1, 2, 3, 4});
  const std::vector<bytes> seeds = {
      opj(make_picture(40, 37, pixel_format::rgba), "jp2", "-t 16,16"),
      opj(make_picture(37, 41, pixel_format::grey, 16, 2), "j2k", "-t 16,8 -TP R -d 3,5 -T 1,2"),
      opj(make_picture(33, 30, pixel_format::rgb, 8, 5), "jp2", "-I -r 10 -t 16,16 -SOP -EPH"),
      opj(make_picture(21, 13, pixel_format::rgb, 8, 6), "jp2"),
      trailed,
      boxed,
  };
  for (const bytes& seed : seeds) ASSERT_GT(seed.size(), 12u);
  expect_streaming_agrees(decode_jpeg2000, decode_jpeg2000_streaming, seeds, 600, 2024, 4);
}

}  // namespace
}  // namespace veskador::testing
