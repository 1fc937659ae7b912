// SPDX-License-Identifier: MIT
// Tests of the ICO and CUR decoder: embedded PNGs, bitmaps with their AND
// masks, netpbm's icons, and directories that lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"
#include "temp_dir.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::decode_with;
using testing::picture;

// gtest's ASSERT macros need a void function and return from this helper alone, so a caller's loop
// carries on with its next case. The frame counts must match before the loop uses one index for
// both lists.
void expect_same_frames(const testing::decoded& got, const testing::decoded& want) {
  ASSERT_TRUE(got.result.is_ok()) << got.result.message();
  ASSERT_EQ(got.sink.frames.size(), want.sink.frames.size());
  for (std::size_t i = 0; i < want.sink.frames.size(); ++i) {
    const image_shape& a = got.sink.frames[i].shape;
    const image_shape& b = want.sink.frames[i].shape;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.bit_depth, b.bit_depth);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(got.sink.frames[i].samples, want.sink.frames[i].samples);
  }
  // Details are compared too, so an icon holding a single image may not add any that the reference
  // decoding lacks.
  EXPECT_EQ(got.sink.details, want.sink.details);
}

TEST(IcoPng, AnEmbeddedPngDecodesAsThatPng) {
  const picture pictures[] = {
      testing::make_picture(48, 48, pixel_format::rgba),
      testing::make_picture(17, 9, pixel_format::palette, 4),
      testing::make_picture(16, 16, pixel_format::grey, 16),
  };
  for (const picture& pic : pictures) {
    const bytes png = testing::encode_png(pic);
    for (bool cursor : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(pic.shape.format)) + (cursor ? " cursor" : " icon"));
      // The same PNG decoded on its own is the reference. It has to come through in its own format
      // and depth, with no conversion to 8-bit RGBA such as the bitmaps below undergo.
      expect_same_frames(decode_with(decode_ico, testing::encode_ico({png}, cursor)), decode_with(decode_png, png));
    }
  }
}

// A mask with both values, differing from row to row.
bytes mask_for(const picture& pic) {
  // One byte per pixel, 0 or 1, row after row.
  bytes mask(std::size_t{pic.shape.width} * pic.shape.height);
  // At width 33, row 0 sets columns 0, 3, 6 and so on. Row 1 starts at i = 33, where (165 + 1) % 3
  // is 1, and first hits at i = 34, so its pattern begins at column 1. In a picture 7 rows high, a
  // mask read upside down therefore gives different alpha.
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = static_cast<std::uint8_t>((i * 5 + i / pic.shape.width) % 3 == 0);
  return mask;
}

// What an icon of `pic` with `mask` must look like: RGBA, colours from the
// palette, alpha 0 where the mask is set (32-bit pictures keep their own).
bytes expected_rgba(const picture& pic, const bytes& mask) {
  if (pic.shape.format == pixel_format::rgba) return pic.samples;
  bytes out;
  // The mask has one entry per pixel, so its size is the pixel count whether a pixel takes one
  // sample (a palette index) or three (RGB).
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // Palette entries are four bytes long: index 2 reads its colour from bytes 8 to 10. The fourth
    // byte is ignored, because alpha comes from the mask.
    const std::uint8_t* colour = pic.shape.format == pixel_format::palette
                                     ? &pic.shape.palette[std::size_t{pic.samples[i]} * 4]
                                     : &pic.samples[i * 3];
    out.insert(out.end(), {colour[0], colour[1], colour[2], static_cast<std::uint8_t>(mask[i] != 0 ? 0 : 255)});
  }
  return out;
}

TEST(IcoBitmap, TheMaskBecomesAlphaBelow32Bits) {
  struct variant {
    pixel_format format;
    std::uint8_t depth;
  };
  const variant variants[] = {{pixel_format::palette, 1},
                              {pixel_format::palette, 4},
                              {pixel_format::palette, 8},
                              {pixel_format::rgb, 8},
                              {pixel_format::rgba, 8}};
  // Bitmap rows are padded to a multiple of four bytes. At 33 pixels a row takes 8 bytes at 1 bit,
  // 20 at 4 bits, 36 at 8 bits and 100 at 24 bits, while a 32-bit row is exactly 132. A mask row
  // takes 8.
  for (const variant& v : variants) {
    // 33 pixels wide: rows and mask rows both need padding.
    picture pic = testing::make_picture(33, 7, v.format, v.depth, 6);
    if (v.depth == 1) pic.shape.palette.resize(8);  // a 1-bit icon has two colours
    SCOPED_TRACE(std::to_string(static_cast<int>(v.format)) + "/" + std::to_string(v.depth));
    const bytes mask = mask_for(pic);
    const testing::decoded d = decode_with(decode_ico, testing::encode_ico({testing::encode_icon_bitmap(pic, mask)}));
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    ASSERT_EQ(d.sink.frames.size(), 1u);
    const image_shape& shape = d.sink.frames[0].shape;
    EXPECT_EQ(shape.width, 33u);
    EXPECT_EQ(shape.height, 7u);
    EXPECT_EQ(shape.format, pixel_format::rgba);
    EXPECT_EQ(shape.bit_depth, 8);
    EXPECT_EQ(d.sink.frames[0].samples, expected_rgba(pic, mask));
  }
}

TEST(IcoBitmap, A32BitIconsMaskIsADetailWhenSet) {
  // 33 pixels wide: each mask row holds 31 bits of padding, which count
  // for nothing.
  const picture pic = testing::make_picture(33, 7, pixel_format::rgba, 8, 4);
  const bytes clear(std::size_t{33} * 7, 0);
  const bytes mask = mask_for(pic);
  bytes other = mask;
  // mask_for leaves pixel 5 clear, as 25 % 3 is 1, so this flip sets one more bit.
  other[5] ^= 1;
  // File header, one directory entry, bitmap header, then 924 bytes of pixels: the mask starts at
  // 986. The 33rd pixel is the top bit of byte 4 in its row, so byte 5 holds padding only. Rows
  // are stored bottom up, which puts the bottom one first.
  const std::size_t padding = 6 + 16 + 40 + 33 * 4 * 7 + 5;  // in the bottom mask row
  const struct {
    const char* name;
    const bytes& mask;
    bool padded;
    bool detail;
  } cases[] = {
      {"no bit set", clear, false, false},
      {"only padding set", clear, true, false},
      {"a mask", mask, false, true},
      {"the mask with one bit more", other, false, true},
      {"the mask with padding set", mask, true, true},
  };
  // Filled in the order of the cases, which the indexes after the loop rely on: moving or
  // inserting a case means changing them.
  std::vector<bytes> details;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes icon = testing::encode_ico({testing::encode_icon_bitmap(pic, c.mask)});
    if (c.padded) icon.at(padding) = 0xff;
    const testing::decoded d = decode_with(decode_ico, icon);
    ASSERT_TRUE(d.result.is_ok()) << d.result.message();
    EXPECT_EQ(d.sink.frames.at(0).samples, pic.samples);
    EXPECT_EQ(d.sink.details.empty(), !c.detail);
    details.push_back(d.sink.details);
  }
  // It is not enough to note that a mask exists: two masks one bit apart must give different
  // details, while padding must leave them unchanged.
  EXPECT_NE(details[2], details[3]);
  EXPECT_EQ(details[2], details[4]);
}

// netpbm writes icons with 32-bit bitmaps and reads ours: both sides must
// agree with our reading.
TEST(IcoNetpbm, IconsAgreeWithNetpbm) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  testing::temp_dir dir;
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  const auto run = [](const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); };

  const picture rgba = testing::make_picture(24, 11, pixel_format::rgba, 8, 2);
  testing::write_file(path("in.pam"), testing::encode_pnm(rgba, {.pam = true}));
  ASSERT_EQ(run("pamtowinicon '" + path("in.pam") + "' > '" + path("out.ico") + "'"), 0);
  const testing::decoded d = decode_with(decode_ico, testing::read_file(path("out.ico")));
  ASSERT_TRUE(d.result.is_ok()) << d.result.message();
  EXPECT_EQ(d.sink.frames.at(0).samples, rgba.samples);

  // Now the other direction: netpbm converts our icon to a PAM, and decode_pnm's reading of it is
  // the reference for pixels, format and details alike.
  for (std::uint8_t depth : {1, 4, 8}) {
    SCOPED_TRACE(std::to_string(depth) + "-bit");
    picture pic = testing::make_picture(21, 6, pixel_format::palette, depth, 3);
    if (depth == 1) pic.shape.palette.resize(8);
    const bytes icon = testing::encode_ico({testing::encode_icon_bitmap(pic, mask_for(pic))});
    testing::write_file(path("in.ico"), icon);
    ASSERT_EQ(run("winicontopam '" + path("in.ico") + "' > '" + path("out.pam") + "'"), 0);
    const testing::decoded theirs = decode_with(decode_pnm, testing::read_file(path("out.pam")));
    ASSERT_TRUE(theirs.result.is_ok()) << theirs.result.message();
    expect_same_frames(decode_with(decode_ico, icon), theirs);
  }
}

// The first image supplies the picture even though the later ones are larger, and the later ones
// reach the details.
TEST(IcoDirectory, LaterImagesMustMatchAsData) {
  const bytes a = testing::encode_png(testing::make_picture(16, 16, pixel_format::rgba, 8, 1));
  const bytes b = testing::encode_png(testing::make_picture(32, 32, pixel_format::rgba, 8, 2));
  const bytes c = testing::encode_png(testing::make_picture(32, 32, pixel_format::rgba, 8, 3));
  const testing::decoded alone = decode_with(decode_ico, testing::encode_ico({a}));
  const testing::decoded with_b = decode_with(decode_ico, testing::encode_ico({a, b}));
  const testing::decoded with_c = decode_with(decode_ico, testing::encode_ico({a, c}));
  for (const testing::decoded* d : {&alone, &with_b, &with_c}) {
    ASSERT_TRUE(d->result.is_ok());
    EXPECT_EQ(d->sink.frames.at(0).samples, alone.sink.frames.at(0).samples);
  }
  EXPECT_TRUE(alone.sink.details.empty());
  // The details are exactly the second image's bytes, with nothing from its directory entry added.
  EXPECT_EQ(with_b.sink.details, b);
  EXPECT_NE(with_b.sink.details, with_c.sink.details);
}

// Writes little-endian, as ICO and bitmap headers are: 0x10000 becomes 00 00 01 00. There is no
// bounds check, so at + 3 must lie inside data.
void patch32(bytes& data, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(IcoHostile, LyingDirectoriesAndBitmapsFail) {
  const picture pic = testing::make_picture(8, 8, pixel_format::palette, 4);
  const bytes bitmap = testing::encode_icon_bitmap(pic, mask_for(pic));
  const bytes good = testing::encode_ico({bitmap, bitmap});
  const std::size_t dib = 6 + 2 * 16;  // where the first bitmap starts
  struct lie {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    status::code result;
  };
  using code = status::code;
  // Four bytes are written each time, so the lies at offset 4 also overwrite the first entry's
  // width and height bytes. 200 images would need 6 + 200 * 16 = 3206 bytes of directory. Offset
  // 0xffffffff plus a size wraps in 32 bits to size - 1, which looks valid. The stored height
  // counts picture and mask rows together, 16 here, so it must be even; 0x7ffffffe is even and has
  // to fail on size instead.
  const lie lies[] = {
      {"no images", 4, 0, code::corrupt},
      {"more images than the directory holds", 4, 0x01000000 | 200, code::corrupt},
      {"offset beyond the file", 6 + 12, 0x10000, code::corrupt},
      {"size beyond the file", 6 + 8, 0x10000, code::corrupt},
      {"offset and size wrapping round", 6 + 12, 0xffffffff, code::corrupt},
      {"empty image", 6 + 8, 0, code::corrupt},
      {"second image beyond the file", 6 + 16 + 12, 0x10000, code::corrupt},
      {"odd height", dib + 8, 15, code::corrupt},
      {"negative height", dib + 8, 0xfffffff0, code::corrupt},
      {"huge width", dib + 4, 0x7fffffff, code::corrupt},
      {"huge height", dib + 8, 0x7ffffffe, code::corrupt},
      {"more colours than there is room for", dib + 32, 0x01000000, code::corrupt},
      {"RLE compression", dib + 16, 2, code::unsupported},
      {"core header", dib, 12, code::corrupt},
  };
  for (const lie& l : lies) {
    SCOPED_TRACE(l.name);
    bytes data = good;
    patch32(data, l.at, l.value);
    const testing::decoded d = decode_with(decode_ico, data);
    EXPECT_EQ(d.result.which(), l.result) << d.result.message();
    // Failure must come before any frame is delivered, even when the first image is intact and
    // only the second entry lies.
    EXPECT_TRUE(d.sink.frames.empty());
  }
  // The mask is part of the image: a bitmap without it is cut short.
  bytes no_mask = bitmap;
  // Eight mask rows of 8 bits, each padded to 4 bytes, end the bitmap; the pixels stay whole.
  no_mask.resize(no_mask.size() - 8 * 4);
  const testing::decoded d = decode_with(decode_ico, testing::encode_ico({no_mask}));
  EXPECT_EQ(d.result.which(), status::code::corrupt);
  EXPECT_TRUE(d.sink.frames.empty());
}

TEST(IcoHostile, EveryTruncationFails) {
  const picture pic = testing::make_picture(9, 5, pixel_format::rgb);
  const bytes files[] = {
      testing::encode_ico({testing::encode_png(testing::make_picture(9, 5, pixel_format::rgba))}),
      testing::encode_ico({testing::encode_icon_bitmap(pic, mask_for(pic))}),
  };
  for (const bytes& file : files) {
    // The whole file must decode, or the failures below would prove nothing about the cuts.
    ASSERT_TRUE(decode_with(decode_ico, file).result.is_ok());
    // Runs from the empty file to one byte short. A 9-pixel mask row has two bytes of padding, so
    // in the bitmap file even losing padding alone counts as corrupt.
    for (std::size_t size = 0; size < file.size(); ++size) {
      const testing::decoded d = decode_with(decode_ico, bytes(file.begin(), file.begin() + static_cast<long>(size)));
      ASSERT_EQ(d.result.which(), status::code::corrupt) << "cut at " << size;
    }
  }
}

TEST(IcoHostile, DamagedFilesNeverCrash) {
  const picture pal = testing::make_picture(13, 6, pixel_format::palette, 8);
  const picture rgba = testing::make_picture(13, 6, pixel_format::rgba);
  // Between them the seeds hold a palette, a mask under 32-bit pixels, and a second image that is
  // a PNG, so damage can reach each of these paths.
  const std::vector<bytes> seeds = {
      testing::encode_ico({testing::encode_icon_bitmap(pal, mask_for(pal))}),
      testing::encode_ico({testing::encode_icon_bitmap(rgba, mask_for(rgba)), testing::encode_png(rgba)}),
  };
  testing::expect_damage_handled(decode_ico, seeds, 3000, 99, 4);
}

}  // namespace
}  // namespace veskador
