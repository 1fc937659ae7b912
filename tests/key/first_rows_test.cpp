// SPDX-License-Identifier: MIT
// The first-rows key: equal for equal samples whatever the format, apart
// for pictures that part within the rows its rule counts, and equal for
// pictures that part only below them, where the whole key tells them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/content_key.hpp"
#include "key/first_rows.hpp"

namespace veskador::testing {
namespace {

first_rows_key first_rows(const bytes& file) {
  first_rows_key key;
  const status s = first_rows_of_data(file, key);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return key;
}

image_key whole_key(const bytes& file) {
  image_key key;
  const status s = key_of_data(file, key);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return key;
}

// `pic` with its first `rows` rows of one colour.
picture solid_top(picture pic, std::uint32_t rows) {
  const std::size_t row = pic.samples.size() / pic.shape.height;
  std::fill(pic.samples.begin(), pic.samples.begin() + static_cast<long>(rows * row), std::uint8_t{77});
  return pic;
}

// Pictures that agree in their first k rows and part below: the same
// first-rows key once k reaches the rows the rule counts (64 here, where
// the second row differs from the first), never the same whole key; in
// each format the rows are delivered alike, grey, RGB and 16 bits.
TEST(FirstRows, PicturesPartingBelowTheCountedRowsShareTheKey) {
  constexpr std::uint32_t height = 100;
  const struct {
    const char* name;
    pixel_format format;
    std::uint8_t depth;
    bytes (*encode)(const picture&);
  } formats[] = {
      {"png rgb", pixel_format::rgb, 8, [](const picture& p) { return encode_png(p); }},
      {"png grey 16", pixel_format::grey, 16, [](const picture& p) { return encode_png(p); }},
      {"bmp rgb", pixel_format::rgb, 8, [](const picture& p) { return encode_bmp(p); }},
      {"tiff grey", pixel_format::grey, 8, [](const picture& p) { return encode_tiff({p}, {.rows_per_strip = 16}); }},
      {"tiff rgb 16", pixel_format::rgb, 16, [](const picture& p) { return encode_tiff({p}); }},
      {"lossless webp", pixel_format::rgb, 8, [](const picture& p) { return encode_webp_lossless(p); }},
  };
  for (const auto& f : formats) {
    const picture base = make_picture(700, height, f.format, f.depth, 11);
    const picture other = make_picture(700, height, f.format, f.depth, 12);
    const bytes base_file = f.encode(base);
    for (const std::uint32_t k : {1u, 15u, 16u, 17u, 63u, 64u, 65u, height - 1}) {
      SCOPED_TRACE(::testing::Message() << f.name << ", agreeing in " << k << " rows");
      const bytes file = f.encode(parting_at(base, other, k));
      EXPECT_EQ(first_rows(file) == first_rows(base_file), k >= first_rows_least);
      EXPECT_FALSE(whole_key(file) == whole_key(base_file));
    }
  }
}

// The same samples in every format give the same first-rows key.
TEST(FirstRows, TheSameSamplesInAnyFormatGiveTheSameKey) {
  // A small frame, which counts whole, and one counted by its first rows.
  for (const std::uint32_t width : {40u, 800u}) {
    SCOPED_TRACE(width);
    const picture pic = make_picture(width, 90, pixel_format::rgb, 8, 5);
    const first_rows_key want = first_rows(encode_png(pic));
    for (const bytes& file : {encode_png(pic, {.interlaced = true}), encode_bmp(pic), encode_bmp(pic, true),
                              encode_tiff({pic}), encode_webp_lossless(pic), encode_pnm(pic), encode_qoi(pic)}) {
      EXPECT_EQ(first_rows(file), want);
    }
  }
}

// Rows of one colour at the top count on until the first row that differs
// from them, so that pictures under the same margin part by what follows.
TEST(FirstRows, RowsOfOneColourAtTheTopCountOnToTheFirstThatDiffers) {
  const picture base = make_picture(400, 200, pixel_format::rgb, 8, 21);
  const picture other = make_picture(400, 200, pixel_format::rgb, 8, 22);
  const struct {
    std::uint32_t solid, parting;  // rows of one colour; the first row the two differ in
    bool shared;
  } cases[] = {
      {50, 60, false},    // the first 64 rows count
      {50, 64, true},     //
      {120, 120, false},  // 121 rows count: the first that differs among them
      {120, 121, true},   //
      {199, 199, false},  // all rows but the last are of one colour: all count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.solid << " rows of one colour, parting at row " << c.parting);
    const picture a = solid_top(base, c.solid);
    const picture b = solid_top(parting_at(base, other, c.parting), c.solid);
    EXPECT_EQ(first_rows(encode_png(a)) == first_rows(encode_png(b)), c.shared);
  }
  // A picture of one colour counts whole, however tall; two such pictures
  // of different sizes or colours part.
  first_rows_sink sink;
  const picture solid = single_colour(16, 300, 9);
  ASSERT_TRUE(sink.begin_frame(solid.shape).is_ok());
  for (std::uint32_t y = 0; y < 300 && !sink.has_enough(); ++y) {
    sink.put_row(std::span(solid.samples).subspan(y * 48, 48));
  }
  EXPECT_EQ(sink.rows(), 300u);
  EXPECT_FALSE(first_rows(encode_png(single_colour(16, 300, 9))) == first_rows(encode_png(single_colour(16, 301, 9))));
  EXPECT_FALSE(first_rows(encode_png(single_colour(16, 300, 9))) == first_rows(encode_png(single_colour(16, 300, 10))));
}

// What the header says parts pictures whose rows agree: the pixel format
// (the same colours as palette indices and as RGB), the width, and frames
// shorter than the rows counted, which count whole.
TEST(FirstRows, TheLayoutPartsPicturesWhoseRowsAgree) {
  const picture palette = make_picture(16, 16, pixel_format::palette, 8, 3);
  picture rgb = make_picture(16, 16, pixel_format::rgb, 8, 3);
  EXPECT_FALSE(first_rows(encode_png(palette)) == first_rows(encode_png(rgb)));
  const picture short_frame = make_picture(30, 10, pixel_format::grey, 8, 4);
  EXPECT_FALSE(first_rows(encode_png(short_frame)) ==
               first_rows(encode_png(parting_at(short_frame, make_picture(30, 10, pixel_format::grey, 8, 5), 9))));
}

// Animations that share their first frame share the key; the whole key
// parts them.
TEST(FirstRows, AnimationsSharingAFirstFrameShareTheKey) {
  const picture first = make_picture(20, 20, pixel_format::palette, 8, 1);
  const bytes a = encode_gif({first, make_picture(20, 20, pixel_format::palette, 8, 2)});
  const bytes b = encode_gif({first, make_picture(20, 20, pixel_format::palette, 8, 3)});
  EXPECT_EQ(first_rows(a), first_rows(b));
  EXPECT_FALSE(whole_key(a) == whole_key(b));
}

// Damage within the rows counted makes the file unreadable; damage below
// them is not looked for, unless the container says cheaply where its data
// end (a BMP's pixel data: a cut one is damaged wherever it is cut).
TEST(FirstRows, DamageCountsWithinTheRowsCountedOrWhereTheContainerTells) {
  const picture tall = make_picture(200, 400, pixel_format::rgb, 8, 8);
  const bytes jpeg = encode_jpeg(tall, 90);
  const bytes bmp = encode_bmp(tall, true);  // top-down
  first_rows_key key;
  EXPECT_EQ(first_rows_of_data(bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 20)), key).which(),
            status::code::corrupt);
  EXPECT_TRUE(first_rows_of_data(bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), key).is_ok());
  EXPECT_EQ(first_rows_of_data(bytes(bmp.begin(), bmp.end() - 1000), key).which(), status::code::corrupt);
  EXPECT_EQ(first_rows_of_data(bytes{'h', 'i'}, key).which(), status::code::not_recognised);
}

}  // namespace
}  // namespace veskador::testing
