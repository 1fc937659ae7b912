// SPDX-License-Identifier: MIT
// What makes two files one picture: the key's form, and which differences
// it must and must not see. The answers for special files, for files that
// change while they are read and for memory running out are in
// content_key_posix_test.cpp and out_of_memory_posix_test.cpp.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "files/open_folder.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/content_key.hpp"
#include "key/digest.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

image_key key_of(const bytes& data) {
  image_key key;
  const status s = key_of_data(data, key);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return key;
}

class ContentKeyTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const bytes& data) {
    const fs::path path = dir_.path() / name;
    write_file(path, data);
    return path;
  }
  temp_dir dir_;
};

TEST_F(ContentKeyTest, KeyIsTheDigestOfTheSamplesWhateverTheName) {
  const picture pic = make_picture(20, 10, pixel_format::rgb);
  const bytes jpeg = encode_jpeg(pic, 90);
  const key_answer a = byte_copy_cache().content_key(file_at(put("photo.txt", jpeg)).value());
  ASSERT_EQ(a.what, key_answer::kind::image);

  recording_sink samples;
  ASSERT_TRUE(decode_jpeg(jpeg, samples).is_ok());
  digest whole;
  whole.update(samples.frames[0].samples);
  EXPECT_EQ(a.key.samples, whole.finish());
}

TEST(ContentKey, OnePictureInManyContainersIsOneKey) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture palette = make_picture(37, 23, pixel_format::palette);
  png_options other;
  other.compression_level = 9;
  other.text_chunk = true;
  other.interlaced = true;
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_png(rgb, other), encode_bmp(rgb), encode_bmp(rgb, true),
        encode_tiff({rgb}, {.compression = COMPRESSION_LZW}), encode_webp_lossless(rgb)}},
      {"rgba",
       {encode_png(rgba), encode_bmp(rgba), encode_tiff({rgba}, {.compression = COMPRESSION_ADOBE_DEFLATE}),
        encode_webp_lossless(rgba)}},
      {"grey16", {encode_png(grey16), encode_tiff({grey16})}},
      {"palette", {encode_png(palette), encode_bmp(palette), encode_tiff({palette}), encode_gif({palette})}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }
}

// Lossless JPEG XL and JPEG 2000 files made by the codecs' own encoders
// from a PNG are that PNG's picture; a lossy one is another.
TEST(ContentKey, LosslessFilesFromOtherEncodersMeetThePng) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const struct {
    const char* command;
    const char* output;
    bool lossless;
  } encoders[] = {
      {"cjxl -d 0 {in} {out}", "out.jxl", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.jp2", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.j2k", true},
      {"cjxl -d 1 {in} {out}", "out.jxl", false},
  };
  for (const picture& pic : {make_picture(37, 23, pixel_format::rgba), make_picture(37, 23, pixel_format::grey, 16)}) {
    const bytes png = encode_png(pic);
    const image_key key = key_of(png);
    for (const auto& encoder : encoders) {
      SCOPED_TRACE(::testing::Message() << encoder.command << " to " << encoder.output << ", channels "
                                        << channel_count(pic.shape.format));
      const bytes file = encode_with_tool(png, "in.png", encoder.command, encoder.output);
      ASSERT_FALSE(file.empty()) << "encoder failed";
      if (encoder.lossless) {
        EXPECT_EQ(key_of(file), key);
      } else {
        EXPECT_NE(key_of(file), key);
      }
    }
  }
}

TEST(ContentKey, PicturesWhoseSamplesMerelyCoincideDiffer) {
  const picture grey = make_picture(30, 20, pixel_format::grey);
  picture grey_as_rgb = make_picture(30, 20, pixel_format::rgb);
  for (std::size_t i = 0; i < grey.samples.size(); ++i)
    for (int c = 0; c < 3; ++c) grey_as_rgb.samples[i * 3 + c] = grey.samples[i];

  const picture palette = make_picture(30, 20, pixel_format::palette, 8, 1);
  picture recoloured = palette;
  recoloured.shape.palette = make_picture(1, 1, pixel_format::palette, 8, 2).shape.palette;

  const picture frame1 = make_picture(16, 16, pixel_format::palette, 8, 1);
  const picture frame2 = make_picture(16, 16, pixel_format::palette, 8, 2);
  const picture frame3 = make_picture(16, 16, pixel_format::palette, 8, 3);

  const struct {
    const char* what;
    bytes a, b;
    bool same_samples;
  } pairs[] = {
      {"grey and rgb", encode_png(grey), encode_png(grey_as_rgb), false},
      {"100x200 and 200x100", encode_png(single_colour(100, 200, 40)), encode_png(single_colour(200, 100, 40)), true},
      {"palette colours", encode_png(palette), encode_png(recoloured), true},
      {"animations sharing a first frame", encode_gif({frame1, frame2}), encode_gif({frame1, frame3}), true},
      {"animation and its first frame", encode_gif({frame1, frame2}), encode_gif({frame1}), true},
      {"tiff pages", encode_tiff({frame1, frame2}), encode_tiff({frame1}), true},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    EXPECT_EQ(a.samples == b.samples, p.same_samples) << p.what;
  }
}

TEST(ContentKey, PnmQoiAndIconsMeetTheEquivalentPng) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey = make_picture(37, 23, pixel_format::grey);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture grey1 = make_picture(37, 23, pixel_format::grey, 1);
  const picture grey_alpha = make_picture(37, 23, pixel_format::grey_alpha);
  const bytes no_mask(37 * 23, 0);
  // Icons below 32 bits are RGBA, their alpha from the mask.
  picture opaque = rgba;
  for (std::size_t i = 0; i < rgb.samples.size() / 3; ++i) {
    std::copy_n(&rgb.samples[i * 3], 3, &opaque.samples[i * 4]);
    opaque.samples[i * 4 + 3] = 255;
  }
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_pnm(rgb), encode_pnm(rgb, {.plain = true}), encode_pnm(rgb, {.pam = true}),
        encode_qoi(rgb), encode_ico({encode_png(rgb)})}},
      {"rgba",
       {encode_png(rgba), encode_pnm(rgba, {.pam = true}), encode_qoi(rgba), encode_ico({encode_png(rgba)}),
        encode_ico({encode_icon_bitmap(rgba, no_mask)}, true)}},
      {"grey",
       {encode_png(grey), encode_pnm(grey), encode_pnm(grey, {.plain = true}), encode_pnm(grey, {.pam = true})}},
      {"grey16", {encode_png(grey16), encode_pnm(grey16), encode_pnm(grey16, {.pam = true})}},
      {"grey 1-bit",
       {encode_png(grey1), encode_pnm(grey1), encode_pnm(grey1, {.plain = true}), encode_pnm(grey1, {.maxval = 1}),
        encode_pnm(grey1, {.pam = true, .tuple_type = "BLACKANDWHITE"})}},
      {"grey and alpha", {encode_png(grey_alpha), encode_pnm(grey_alpha, {.pam = true})}},
      {"24-bit icon", {encode_png(opaque), encode_ico({encode_icon_bitmap(rgb, no_mask)}), encode_qoi(opaque)}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }

  // The same samples that mean something else, or more than the picture.
  picture dim = grey;
  for (std::uint8_t& v : dim.samples) v = static_cast<std::uint8_t>(v % 101);
  const bytes ppm = encode_pnm(rgb);
  bytes two_ppms = ppm;
  two_ppms.insert(two_ppms.end(), ppm.begin(), ppm.end());
  const bytes png = encode_png(rgba);
  const struct {
    const char* what;
    bytes a, b;
  } pairs[] = {
      {"maxval 100 and 255", encode_pnm(dim, {.maxval = 100}), encode_png(dim)},
      {"a PAM of another tuple type", encode_pnm(rgba, {.pam = true, .tuple_type = "CMYK"}), png},
      {"two pictures in one PPM", two_ppms, ppm},
      {"an icon of two sizes", encode_ico({png, encode_png(make_picture(16, 16, pixel_format::rgba))}), png},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    EXPECT_EQ(a.samples, b.samples) << p.what;
  }
}

// A GIF of `count` frames, `frame` again and again and then `last`: one
// frame's records repeated, so that a file whose whole decoding would take
// minutes is made at once and stays small.
bytes large_animation(std::size_t count, const picture& frame, const picture& last) {
  const bytes single = encode_gif({frame});
  const std::size_t table = single[10] & 0x80 ? 3u << ((single[10] & 7) + 1) : 0;
  const auto records = [&](const bytes& gif) {  // control block to image data, without the trailer
    return bytes(gif.begin() + 13 + static_cast<std::ptrdiff_t>(table), gif.end() - 1);
  };
  const bytes repeated = records(single), final = records(encode_gif({last}));
  bytes out(single.begin(), single.begin() + 13 + static_cast<std::ptrdiff_t>(table));
  for (std::size_t i = 0; i + 1 < count; ++i) out.insert(out.end(), repeated.begin(), repeated.end());
  out.insert(out.end(), final.begin(), final.end());
  out.push_back(0x3B);
  return out;
}

// 1,000 frames of 4096 x 4096 pixels take some two minutes to decode; only
// max_decoded_pixels of them are, and the frames past them count by their
// data: a file answers in seconds, and one that differs from another only in
// its last frame is still another picture.
TEST(ContentKey, FramesPastTheDecodingBudgetStillCount) {
  picture blank = make_picture(4096, 4096, pixel_format::palette);
  std::fill(blank.samples.begin(), blank.samples.end(), 0);
  picture dot = blank;
  dot.samples[4096 * 2048 + 2048] = 1;
  ASSERT_GT(std::uint64_t{4096} * 4096 * 1000, max_decoded_pixels * 10) << "the budget grew: use more frames";
  const bytes dotted = large_animation(1000, blank, dot);
  bytes commented = dotted;
  const std::uint8_t comment[] = {0x21, 0xFE, 3, 'h', 'i', '!', 0};
  commented.insert(commented.end() - 1, std::begin(comment), std::end(comment));

  const auto key = [](const bytes& data) {
    const auto start = std::chrono::steady_clock::now();
    image_key out;
    const status s = key_of_data(data, out);
    EXPECT_TRUE(s.is_ok()) << s.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    return out;
  };
  const image_key with_dot = key(dotted);
  EXPECT_EQ(key(commented), with_dot);
  EXPECT_NE(key(large_animation(1000, blank, blank)), with_dot);
}

// Files that once crashed, hung or fooled a decoder (found by the fuzz
// targets or by hand), kept in tests/data/crashes. Each is named
// <format>-<answer>-<what>, where the answer is key, none (not an image) or
// unreadable; "any" means that only an answer at all matters.
TEST(ContentKey, EveryRegressionFileGetsItsAnswer) {
  const fs::path folder = fs::path(VESKADOR_TEST_DATA) / "crashes";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::size_t first = name.find('-'), second = name.find('-', first + 1);
    ASSERT_NE(second, std::string::npos) << name;
    const std::string want = name.substr(first + 1, second - first - 1);
    ++files;
    image_key key;
    const status s = key_of_data(read_file(entry.path()), key);
    const bool refused = s.which() == status::code::not_recognised || s.which() == status::code::too_large;
    if (want == "key") {
      EXPECT_TRUE(s.is_ok()) << name << ": " << s.message();
    } else if (want == "none") {
      EXPECT_TRUE(refused) << name << ": " << s.message();
    } else if (want == "unreadable") {
      EXPECT_TRUE(!s.is_ok() && !refused) << name << ": " << s.message();
    } else {
      EXPECT_EQ(want, "any") << name;
    }
    EXPECT_EQ(key == image_key{}, !s.is_ok()) << name;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace veskador::testing
