// SPDX-License-Identifier: MIT
// JPEG XL: lossless files made by cjxl from PNGs give back the PNG's
// samples; damage and oversized headers never give a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

decoded decode(const bytes& data) { return decode_with(decode_jxl, data); }

// A mathematically lossless JPEG XL of `pic`, made by cjxl from its PNG;
// `options` go to cjxl as they are.
bytes lossless_jxl(const picture& pic, const std::string& options = "") {
  return encode_with_tool(encode_png(pic), "in.png", "cjxl -d 0 " + options + " {in} {out}", "out.jxl");
}

bool is_container(const bytes& data) {
  const std::uint8_t signature[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'};
  return data.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), data.begin());
}

TEST(JxlDecode, LosslessFileGivesThePngSamples) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  // Not 16-bit RGBA: cjxl 0.7 keeps the alpha of 16-bit PNGs at 8 bits.
  struct picture_case {
    pixel_format format;
    std::uint8_t bit_depth;
    const char* options;
  };
  const picture_case cases[] = {
      {pixel_format::rgb, 8, ""},  {pixel_format::rgba, 8, ""},
      {pixel_format::grey, 8, ""}, {pixel_format::grey_alpha, 8, ""},
      {pixel_format::rgb, 16, ""}, {pixel_format::grey, 16, ""},
      {pixel_format::grey, 1, ""}, {pixel_format::grey, 2, ""},
      {pixel_format::grey, 4, ""}, {pixel_format::rgb, 8, "--container=1"},
  };
  for (const picture_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channels " << channel_count(c.format) << ", " << int{c.bit_depth} << " bits "
                                      << c.options);
    const picture pic = make_picture(29, 17, c.format, c.bit_depth, c.bit_depth);
    const bytes jxl = lossless_jxl(pic, c.options);
    ASSERT_FALSE(jxl.empty()) << "cjxl failed";
    if (*c.options != '\0') {
      EXPECT_TRUE(is_container(jxl));
    }
    const decoded out = decode(jxl);
    expect_decoded_as(out, pic);
    EXPECT_TRUE(out.sink.details.empty());
  }
}

// cjxl turns a GIF animation into an animated JPEG XL: every frame must
// come out, and the frames' timing must go into the details.
TEST(JxlDecode, EveryAnimationFrameIsDelivered) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const picture first = make_picture(12, 8, pixel_format::palette, 8, 1);
  const picture second = make_picture(12, 8, pixel_format::palette, 8, 2);
  const bytes animation = encode_with_tool(encode_gif({first, second}), "in.gif", "cjxl -d 0 {in} {out}", "out.jxl");
  ASSERT_FALSE(animation.empty()) << "cjxl failed";
  const decoded out = decode(animation);
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 2u);
  // Each frame is its GIF frame's palette colours (cjxl keeps GIF's
  // possible transparency as an alpha channel).
  for (std::size_t n = 0; n < 2; ++n) {
    const picture& frame = out.sink.frames[n];
    const picture& source = n == 0 ? first : second;
    ASSERT_EQ(frame.shape.format, pixel_format::rgba);
    ASSERT_EQ(frame.samples.size(), source.samples.size() * 4);
    for (std::size_t i = 0; i < source.samples.size(); ++i) {
      const std::uint8_t* want = source.shape.palette.data() + source.samples[i] * 4;
      ASSERT_TRUE(std::equal(want, want + 4, frame.samples.begin() + static_cast<long>(i * 4))) << n << " " << i;
    }
  }
  EXPECT_FALSE(out.sink.details.empty());
}

TEST(JxlDecode, FramesPastTheBudgetAreComparedAsTheFilesBytes) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  std::vector<picture> frames;
  for (unsigned seed = 1; seed <= 3; ++seed) frames.push_back(make_picture(12, 8, pixel_format::palette, 8, seed));
  const bytes animation = encode_with_tool(encode_gif(frames), "in.gif", "cjxl -d 0 {in} {out}", "out.jxl");
  ASSERT_FALSE(animation.empty()) << "cjxl failed";
  expect_rest_as_file_bytes(decode_jxl, animation, 2, 12 * 8);
}

TEST(JxlDecode, TruncatedFilesAreCorrupt) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const bytes bare = lossless_jxl(make_picture(60, 40, pixel_format::rgb));
  const bytes container = lossless_jxl(make_picture(60, 40, pixel_format::rgba, 8, 3), "--container=1");
  ASSERT_FALSE(bare.empty());
  ASSERT_TRUE(is_container(container));
  for (const bytes* file : {&bare, &container}) {
    for (const std::size_t size : {std::size_t{20}, file->size() / 2, file->size() - 5, file->size() - 1}) {
      SCOPED_TRACE(::testing::Message() << (file == &bare ? "bare" : "container") << ", cut to " << size);
      const decoded out = decode(bytes(file->begin(), file->begin() + static_cast<long>(size)));
      EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
    }
  }
}

// Writes values bit by bit, least significant bit first, as JPEG XL headers
// are laid out.
class bit_writer {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++count_) {
      if (count_ % 8 == 0) data_.push_back(0);
      data_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (count_ % 8));
    }
  }
  const bytes& data() const { return data_; }

 private:
  bytes data_;
  int count_ = 0;
};

TEST(JxlDecode, HeaderOverTheLimitIsRefusedBeforeDecoding) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  // A bare codestream: signature, then a size header (not small; height
  // 65536 as a 30-bit field after selector 3; ratio 1, so square), then
  // all-default image metadata, and no frame at all.
  bit_writer header;
  header.put(0xFF, 8);
  header.put(0x0A, 8);
  header.put(0, 1);
  header.put(3, 2);
  header.put(65535, 30);
  header.put(1, 3);
  header.put(1, 1);
  bytes file = header.data();
  file.resize(file.size() + 16);

  recording_sink sink;
  sink.pixel_limit = 0;
  EXPECT_EQ(decode_jxl(file, sink).which(), status::code::too_large);
  ASSERT_EQ(sink.offered.size(), 1u);
  EXPECT_EQ(sink.offered[0].width, 65536u);
  EXPECT_EQ(sink.offered[0].height, 65536u);
  // Without the limit the same file is damaged: it has no frame.
  EXPECT_EQ(decode(file).result.which(), status::code::corrupt);
}

// Random cuts and bit flips: the decoder must not crash, and an ok result
// must come with complete frames.
TEST(JxlDecode, MutatedFilesAreHandled) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const std::vector<bytes> seeds = {
      lossless_jxl(make_picture(21, 13, pixel_format::rgba)),
      lossless_jxl(make_picture(21, 13, pixel_format::grey, 16), "--container=1"),
      encode_with_tool(encode_png(make_picture(21, 13, pixel_format::rgb)), "in.png", "cjxl -d 2 {in} {out}",
                       "out.jxl"),
  };
  for (const bytes& seed : seeds) ASSERT_FALSE(seed.empty());
  expect_damage_handled(decode_jxl, seeds, 300, 97, 2);
}

}  // namespace
}  // namespace veskador::testing
