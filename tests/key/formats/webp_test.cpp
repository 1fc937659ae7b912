// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

// Encodes small pictures to WebP in memory, runs decode_webp on the bytes and compares what a
// recording sink received: status, frames and details. The decode helper serves the tests that
// leave the sink at its defaults; those that set a pixel budget or limit call decode_webp
// themselves, since the sink must be set up before decoding starts. Damaged and edited files are
// made from good ones, by cuts or by changes to bytes at known offsets, so that a different answer
// can be traced to the change.
decoded decode(const bytes& data) { return decode_with(decode_webp, data); }

// Overwrites four bytes that must already exist at `at`, lowest byte first, as RIFF stores its
// sizes: 300 (0x12C) becomes 2C 01 00 00. Bits above the low 32 are dropped.
void put_le32(bytes& data, std::size_t at, std::size_t value) {
  for (std::size_t i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// `data` cut to `size` bytes. With `fix_sizes` the RIFF size, and the
// chunk size of a simple (one-chunk) file, are made to agree with the cut,
// so that only the bitstream itself shows the damage.
bytes cut_to(const bytes& data, std::size_t size, bool fix_sizes) {
  // `size` must not exceed data.size(), or the end iterator would lie past the data.
  bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
  if (fix_sizes) {
    // The RIFF size leaves out the tag and the size field itself, 8 bytes: a file cut to 100 bytes
    // gets 92.
    put_le32(out, 4, size - 8);
    // A file that starts with a VP8X chunk holds further chunks behind it, so the size at 16 is
    // not that of the chunk cut and must stay as it is.
    const bool simple = std::equal(out.begin() + 12, out.begin() + 15, "VP8") && (out[15] == ' ' || out[15] == 'L');
    // The 12-byte RIFF header and the chunk's own 8-byte header come before its data: of 100
    // bytes, 80 are left.
    if (simple) put_le32(out, 16, size - 20);
  }
  return out;
}

TEST(WebpDecode, LosslessRoundTrip) {
  struct picture_case {
    std::uint32_t width, height;
    pixel_format format;
  };
  const picture_case cases[] = {
      {1, 1, pixel_format::rgb},  {13, 7, pixel_format::rgb},  {64, 33, pixel_format::rgb},
      {1, 1, pixel_format::rgba}, {13, 7, pixel_format::rgba}, {64, 33, pixel_format::rgba},
  };
  for (const picture_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " channels " << channel_count(c.format));
    const picture pic = make_picture(c.width, c.height, c.format, 8, c.width);
    const decoded out = decode(encode_webp_lossless(pic));
    expect_decoded_as(out, pic);
  }
}

TEST(WebpDecode, LossyPictureDecodes) {
  // A smooth picture, so that lossy coding stays close to it.
  picture pic = make_picture(40, 24, pixel_format::rgb);
  // i / 3 is the pixel and % 40 its column, so a pixel's three channels are equal and rise by 6
  // per column, from 0 to 234, within a byte. Sample 123 is in pixel 41, column 1, value 6.
  for (std::size_t i = 0; i < pic.samples.size(); ++i) pic.samples[i] = static_cast<std::uint8_t>(i / 3 % 40 * 6);
  const decoded out = decode(encode_webp_lossy(pic, 80));
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 1u);
  const picture& frame = out.sink.frames[0];
  EXPECT_EQ(frame.shape.format, pixel_format::rgb);
  EXPECT_EQ(frame.shape.width, 40u);
  EXPECT_EQ(frame.shape.height, 24u);
  ASSERT_EQ(frame.samples.size(), pic.samples.size());
  long error = 0;
  for (std::size_t i = 0; i < pic.samples.size(); ++i) error += std::abs(frame.samples[i] - pic.samples[i]);
  // The mean error per sample with the fraction dropped: for 40 x 24 x 3 = 2880 samples the sum
  // must stay below 34560.
  EXPECT_LT(error / static_cast<long>(pic.samples.size()), 12);
}

TEST(WebpDecode, EveryAnimationFrameIsDelivered) {
  // Frames with every alpha value: each composited canvas must equal the
  // frame that was encoded, since the encoder is lossless.
  const picture first = make_picture(10, 6, pixel_format::rgba, 8, 1);
  const picture second = make_picture(10, 6, pixel_format::rgba, 8, 2);
  const picture third = make_picture(10, 6, pixel_format::rgba, 8, 3);

  const decoded a = decode(encode_webp_animation({first, second}));
  ASSERT_TRUE(a.result.is_ok()) << a.result.message();
  ASSERT_EQ(a.sink.frames.size(), 2u);
  for (const picture& frame : a.sink.frames) {
    EXPECT_EQ(frame.shape.format, pixel_format::rgba);
    EXPECT_EQ(frame.shape.width, 10u);
    EXPECT_EQ(frame.shape.height, 6u);
  }
  EXPECT_EQ(a.sink.frames[0].samples, first.samples);
  EXPECT_EQ(a.sink.frames[1].samples, second.samples);

  const decoded b = decode(encode_webp_animation({first, third}));
  ASSERT_TRUE(b.result.is_ok()) << b.result.message();
  ASSERT_EQ(b.sink.frames.size(), 2u);
  EXPECT_EQ(b.sink.frames[0].samples, a.sink.frames[0].samples);
  EXPECT_EQ(b.sink.frames[1].samples, third.samples);
  EXPECT_NE(b.sink.frames[1].samples, a.sink.frames[1].samples);
}

// The loop count and frame durations change what is seen without changing
// the canvases: they must change the details.
TEST(WebpDecode, AnimationTimingGoesIntoDetails) {
  const bytes animation = encode_webp_animation(
      {make_picture(8, 5, pixel_format::rgba, 8, 1), make_picture(8, 5, pixel_format::rgba, 8, 2)});
  // Gives the offset of the first chunk with this tag, compared without the closing zero. A
  // missing tag gives the file's size, which the ASSERT_LT below catches before a byte is changed.
  const auto chunk = [&](const char* tag) {
    const auto at = std::search(animation.begin(), animation.end(), tag, tag + 4);
    return static_cast<std::size_t>(at - animation.begin());
  };
  struct edit {
    const char* name;
    std::size_t offset;
  };
  // The 8 skips the chunk's tag and size. In ANIM the loop count follows a 4-byte background
  // colour; in ANMF the duration follows four 3-byte fields for position and size.
  const edit edits[] = {
      {"loop count", chunk("ANIM") + 8 + 4},
      {"first frame duration", chunk("ANMF") + 8 + 12},
  };
  const decoded original = decode(animation);
  ASSERT_TRUE(original.result.is_ok()) << original.result.message();
  for (const edit& e : edits) {
    SCOPED_TRACE(e.name);
    ASSERT_LT(e.offset, animation.size());
    bytes changed = animation;
    // XOR with a nonzero mask changes the byte whatever it held, 0 to 7 or 100 to 99.
    changed[e.offset] ^= 0x07;
    const decoded edited = decode(changed);
    ASSERT_TRUE(edited.result.is_ok()) << edited.result.message();
    ASSERT_EQ(edited.sink.frames.size(), 2u);
    EXPECT_EQ(edited.sink.frames[1].samples, original.sink.frames[1].samples);
    EXPECT_NE(edited.sink.details, original.sink.details);
  }
}

struct mux_deleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// `webp` with an EXIF chunk: metadata, which changes nothing that is seen.
bytes with_exif(const bytes& webp) {
  const WebPData in{webp.data(), webp.size()};
  const std::unique_ptr<WebPMux, mux_deleter> mux(WebPMuxCreate(&in, 1));
  const std::uint8_t exif_bytes[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  const WebPData exif{exif_bytes, sizeof exif_bytes};
  WebPData out;
  // Leaves `out` empty if a step below fails, so that the result is empty too and the clear has
  // nothing to free.
  WebPDataInit(&out);
  if (!mux || WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK) {
    ADD_FAILURE() << "webpmux failed";
  }
  // The copy must come before WebPDataClear, which frees the assembled bytes.
  bytes result(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  return result;
}

// Once the sink wants no more pixels the frames left are compared by their
// coded data and frame parameters: anything that changes them changes the
// details, while metadata does not.
TEST(WebpDecode, FramesPastTheBudgetAreComparedAsData) {
  std::vector<picture> frames;
  for (unsigned seed = 1; seed <= 4; ++seed) frames.push_back(make_picture(8, 5, pixel_format::rgba, 8, seed));
  const bytes animation = encode_webp_animation(frames);
  // Takes the last ANMF chunk, so that an edit hits a frame the sink gets no pixels of; `field`
  // counts from the start of the chunk's data.
  const auto last_frame = [&](std::size_t field) {
    const char tag[] = "ANMF";
    const auto at = std::find_end(animation.begin(), animation.end(), tag, tag + 4);
    return static_cast<std::size_t>(at - animation.begin()) + 8 + field;
  };
  const auto decode_two = [](const bytes& data) {
    decoded out;
    // Room for exactly two frames of 8 x 5, 80 pixels, so the third is the first to be refused.
    out.sink.pixel_budget = 2 * 8 * 5;
    out.result = decode_webp(data, out.sink);
    return out;
  };

  const decoded base = decode_two(animation);
  ASSERT_TRUE(base.result.is_ok()) << base.result.message();
  ASSERT_EQ(base.sink.frames.size(), 2u);
  // One refusal though two frames are left: after the third is turned down the sink must not be
  // asked about the fourth.
  EXPECT_EQ(base.sink.refusals, 1);
  EXPECT_EQ(base.sink.frames[1].samples, frames[1].samples);

  std::vector<picture> other_last = frames;
  other_last.back() = make_picture(8, 5, pixel_format::rgba, 8, 9);
  std::vector<picture> five = frames;
  five.push_back(make_picture(8, 5, pixel_format::rgba, 8, 5));
  bytes longer_last = animation, disposed_last = animation;
  longer_last[last_frame(12)] ^= 0x07;
  // Bit 0 of the byte behind the 3-byte duration is the disposal flag. After the last frame no
  // later canvas shows its effect, so the details have to.
  disposed_last[last_frame(15)] ^= 0x01;
  const struct {
    const char* name;
    bytes file;
    bool same;
  } cases[] = {
      {"other pixels in the last frame", encode_webp_animation(other_last), false},
      {"last frame shown longer", longer_last, false},
      {"last frame disposed of", disposed_last, false},
      {"a fifth frame", encode_webp_animation(five), false},
      {"metadata added", with_exif(animation), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const decoded out = decode_two(c.file);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 2u);
    EXPECT_EQ(out.sink.frames[1].samples, base.sink.frames[1].samples);
    EXPECT_EQ(out.sink.details == base.sink.details, c.same);
  }
}

TEST(WebpDecode, TruncatedFilesAreCorrupt) {
  const bytes lossless = encode_webp_lossless(make_picture(50, 40, pixel_format::rgba));
  const bytes lossy = encode_webp_lossy(make_picture(50, 40, pixel_format::rgb), 80);
  const bytes animation = encode_webp_animation(
      {make_picture(30, 20, pixel_format::rgba, 8, 1), make_picture(30, 20, pixel_format::rgba, 8, 2)});

  struct cut {
    const char* name;
    const bytes* data;
    std::size_t size;
  };
  const cut cuts[] = {
      {"lossless", &lossless, lossless.size() / 2},
      {"lossless, last bytes", &lossless, lossless.size() - 3},
      {"lossy", &lossy, lossy.size() / 2},
      {"lossy, last bytes", &lossy, lossy.size() - 3},
      {"animation, second frame", &animation, animation.size() - 20},
      {"animation, first frame", &animation, animation.size() / 3},
  };
  for (const cut& c : cuts) {
    // Without the fix the headers promise more bytes than there are. With it an animation's RIFF
    // size agrees, but the ANMF chunk cut still overruns the end, as cut_to mends only simple
    // files' chunk sizes.
    for (const bool fix_sizes : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (fix_sizes ? ", sizes fixed" : ""));
      const decoded out = decode(cut_to(*c.data, c.size, fix_sizes));
      EXPECT_FALSE(out.result.is_ok());
      EXPECT_NE(out.result.which(), status::code::unsupported) << out.result.message();
    }
  }
}

TEST(WebpDecode, RefusedFrameStopsDecoding) {
  const bytes files[] = {
      encode_webp_lossless(make_picture(4, 4, pixel_format::rgb)),
      encode_webp_animation(
          {make_picture(4, 4, pixel_format::rgba, 8, 1), make_picture(4, 4, pixel_format::rgba, 8, 2)}),
  };
  for (const bytes& file : files) {
    recording_sink sink;
    // With a limit of 0 even 16 pixels are too many, so the first frame is refused and nothing may
    // be recorded.
    sink.pixel_limit = 0;
    EXPECT_EQ(decode_webp(file, sink).which(), status::code::too_large);
    EXPECT_TRUE(sink.frames.empty());
  }
}

// Random cuts and bit flips: the decoder must not crash, and an ok result
// must come with complete frames.
TEST(WebpDecode, MutatedFilesAreHandled) {
  // One seed for each coding, lossless, lossy and animated, so that the damage meets different
  // parts of the decoder.
  const std::vector<bytes> seeds = {
      encode_webp_lossless(make_picture(21, 13, pixel_format::rgba)),
      encode_webp_lossy(make_picture(21, 13, pixel_format::rgb), 80),
      encode_webp_animation(
          {make_picture(12, 9, pixel_format::rgba, 8, 1), make_picture(12, 9, pixel_format::rgba, 8, 2)}),
  };
  expect_damage_handled(decode_webp, seeds, 600, 4321, 12);
}

// The decoder that reads as it goes (libwebp's incremental decoder, given
// the file a piece at a time) answers as the one that hands libwebp the
// file whole, damaged or not: lossless, lossy, lossy with alpha, an
// animation, and bytes after the RIFF chunk.
TEST(WebpDecode, StreamingDecoderGivesTheSameAnswers) {
  const bytes lossless = encode_webp_lossless(make_picture(43, 29, pixel_format::rgba));
  bytes trailed = encode_webp_lossy(make_picture(37, 40, pixel_format::rgb), 80);
  trailed.insert(trailed.end(), {'t', 'r', 'a', 'i', 'l'});
  const std::vector<bytes> seeds = {
      lossless,
      trailed,
      encode_webp_lossy(make_picture(40, 37, pixel_format::rgba), 70),
      encode_webp_animation(
          {make_picture(12, 9, pixel_format::rgba, 8, 1), make_picture(12, 9, pixel_format::rgba, 8, 2)}),
      with_exif(lossless),
  };
  expect_streaming_agrees(decode_webp, decode_webp_streaming, seeds, 3000, 1234, 12);
}

}  // namespace
}  // namespace veskador::testing
