// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

decoded decode(const bytes& data) { return decode_with(decode_gif, data); }

// Where the records of an encode_gif file sit, found by walking its blocks.
struct gif_layout {
  std::vector<std::size_t> controls;     // graphics control extensions ('!' byte)
  std::vector<std::size_t> descriptors;  // image descriptors (',' byte)
  std::size_t trailer = 0;
};

std::size_t skip_sub_blocks(const bytes& gif, std::size_t at) {
  while (gif.at(at) != 0) at += gif.at(at) + 1u;
  return at + 1;
}

std::size_t colour_table_bytes(std::uint8_t packed) { return packed & 0x80 ? 3u << ((packed & 7) + 1) : 0; }

gif_layout layout_of(const bytes& gif) {
  gif_layout layout;
  std::size_t at = 13 + colour_table_bytes(gif.at(10));
  for (;;) {
    if (gif.at(at) == 0x21) {
      if (gif.at(at + 1) == 0xF9) layout.controls.push_back(at);
      at = skip_sub_blocks(gif, at + 2);
    } else if (gif.at(at) == 0x2C) {
      layout.descriptors.push_back(at);
      at = skip_sub_blocks(gif, at + 10 + colour_table_bytes(gif.at(at + 9)) + 1);
    } else {
      layout.trailer = at;
      return layout;
    }
  }
}

// The file with its global colour table cut down to 2^(size_field + 1)
// entries, or removed when size_field is negative.
bytes with_global_table(const bytes& gif, int size_field) {
  bytes out = gif;
  if (size_field < 0) {
    out[10] &= 0x78;
  } else {
    out[10] = static_cast<std::uint8_t>((out[10] & 0xF8) | size_field);
  }
  const auto table = out.begin() + 13;
  out.erase(table + static_cast<std::ptrdiff_t>(colour_table_bytes(out[10])),
            table + static_cast<std::ptrdiff_t>(colour_table_bytes(gif[10])));
  return out;
}

TEST(GifDecode, SingleFrameRoundTrip) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {5, 3}, {37, 20}, {300, 2}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const picture pic = make_picture(width, height, pixel_format::palette, 8, width);
    const decoded out = decode(encode_gif({pic}));
    expect_decoded_as(out, pic);
  }
}

// Rows of an interlaced frame are stored pass by pass: rows 0, 8, ... then
// 4, 12, ... then 2, 6, ... then the odd rows. The fixture stores the rows
// in that order and sets the interlace flag, so a correct decoder gives
// back the picture.
TEST(GifDecode, InterlacedRowsArePlaced) {
  const std::vector<std::vector<std::size_t>> stored_orders = {
      {0, 2, 1},
      {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9},
  };
  for (const auto& order : stored_orders) {
    const std::uint32_t height = static_cast<std::uint32_t>(order.size());
    SCOPED_TRACE(height);
    const picture pic = make_picture(6, height, pixel_format::palette);
    picture stored = pic;
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::copy_n(pic.samples.begin() + static_cast<std::ptrdiff_t>(order[i] * 6), 6,
                  stored.samples.begin() + static_cast<std::ptrdiff_t>(i * 6));
    }
    bytes gif = encode_gif({stored});
    gif[layout_of(gif).descriptors[0] + 9] |= 0x40;
    const decoded out = decode(gif);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 1u);
    EXPECT_EQ(out.sink.frames[0].samples, pic.samples);
  }
}

TEST(GifDecode, EveryAnimationFrameIsDelivered) {
  const picture first = make_picture(9, 7, pixel_format::palette, 8, 1);
  const picture second = make_picture(9, 7, pixel_format::palette, 8, 2);
  const picture third = make_picture(9, 7, pixel_format::palette, 8, 3);

  const decoded a = decode(encode_gif({first, second}));
  ASSERT_TRUE(a.result.is_ok()) << a.result.message();
  ASSERT_EQ(a.sink.frames.size(), 2u);
  EXPECT_EQ(a.sink.frames[0].samples, first.samples);
  EXPECT_EQ(a.sink.frames[1].samples, second.samples);
  EXPECT_EQ(a.sink.frames[1].shape.palette, second.shape.palette);  // the local colour table

  const decoded b = decode(encode_gif({first, third}));
  ASSERT_TRUE(b.result.is_ok()) << b.result.message();
  ASSERT_EQ(b.sink.frames.size(), 2u);
  EXPECT_EQ(b.sink.frames[0].samples, a.sink.frames[0].samples);
  EXPECT_NE(b.sink.frames[1].samples, a.sink.frames[1].samples);
}

// Position, transparency, disposal and (for animations) timing change what
// is seen without changing the indices: they must change the details.
TEST(GifDecode, FrameControlGoesIntoDetails) {
  const picture first = make_picture(8, 4, pixel_format::palette, 8, 1);
  const picture second = make_picture(8, 4, pixel_format::palette, 8, 2);
  const bytes still = encode_gif({first});
  const bytes animation = encode_gif({first, second});

  struct edit {
    const char* name;
    const bytes* base;
    bool on_control;  // else on the image descriptor
    std::size_t frame, offset;
    std::uint8_t value;
  };
  const edit edits[] = {
      {"left", &still, false, 0, 1, 3},
      {"top far outside the screen", &still, false, 0, 4, 0x80},
      {"transparent index set", &still, true, 0, 3, 0x01},
      {"disposal to background", &animation, true, 0, 3, 0x08},
      {"first frame delay", &animation, true, 0, 4, 50},
      {"second frame delay", &animation, true, 1, 4, 50},
      {"second frame position", &animation, false, 1, 1, 2},
  };
  for (const edit& e : edits) {
    SCOPED_TRACE(e.name);
    const gif_layout layout = layout_of(*e.base);
    bytes changed = *e.base;
    const std::size_t record = e.on_control ? layout.controls.at(e.frame) : layout.descriptors.at(e.frame);
    changed.at(record + e.offset) = e.value;

    const decoded original = decode(*e.base);
    const decoded edited = decode(changed);
    ASSERT_TRUE(original.result.is_ok()) << original.result.message();
    ASSERT_TRUE(edited.result.is_ok()) << edited.result.message();
    ASSERT_EQ(edited.sink.frames.size(), original.sink.frames.size());
    for (std::size_t i = 0; i < edited.sink.frames.size(); ++i) {
      EXPECT_EQ(edited.sink.frames[i].samples, original.sink.frames[i].samples);
    }
    EXPECT_NE(edited.sink.details, original.sink.details);
  }

  // An animation's loop count (the NETSCAPE2.0 application extension).
  const auto with_loops = [&](std::uint8_t loops) {
    bytes out = animation;
    const std::uint8_t block[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S',   'C', 'A', 'P',
                                  'E',  '2',  '.', '0', 3,   1,   loops, 0,   0};
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(layout_of(animation).controls[0]), std::begin(block),
               std::end(block));
    return out;
  };
  const decoded forever = decode(with_loops(0));
  const decoded three_times = decode(with_loops(3));
  ASSERT_TRUE(forever.result.is_ok()) << forever.result.message();
  ASSERT_TRUE(three_times.result.is_ok()) << three_times.result.message();
  EXPECT_NE(forever.sink.details, three_times.sink.details);

  // The transparent index itself counts, not only whether there is one.
  const gif_layout layout = layout_of(still);
  bytes key3 = still, key4 = still;
  key3[layout.controls[0] + 3] = key4[layout.controls[0] + 3] = 0x01;
  key3[layout.controls[0] + 6] = 3;
  key4[layout.controls[0] + 6] = 4;
  EXPECT_NE(decode(key3).sink.details, decode(key4).sink.details);
}

// Once the sink wants no more pixels the frames left are compared by their
// coded data and frame parameters: anything that changes them changes the
// details, while a comment does not.
TEST(GifDecode, FramesPastTheBudgetAreComparedAsData) {
  std::vector<picture> frames;
  for (unsigned seed = 1; seed <= 4; ++seed) frames.push_back(make_picture(9, 7, pixel_format::palette, 8, seed));
  const bytes animation = encode_gif(frames);
  const gif_layout layout = layout_of(animation);
  const auto decode_two = [](const bytes& data) {
    decoded out;
    out.sink.pixel_budget = 2 * 9 * 7;
    out.result = decode_gif(data, out.sink);
    return out;
  };

  const decoded base = decode_two(animation);
  ASSERT_TRUE(base.result.is_ok()) << base.result.message();
  ASSERT_EQ(base.sink.frames.size(), 2u);
  EXPECT_EQ(base.sink.refusals, 1);
  EXPECT_EQ(base.sink.frames[1].samples, frames[1].samples);

  const auto edited = [&](std::size_t at, std::uint8_t value) {
    bytes out = animation;
    out.at(at) = value;
    return out;
  };
  std::vector<picture> other_last = frames, other_colours = frames, five = frames;
  other_last.back().samples[10] ^= 1;
  other_colours.back().shape.palette[other_colours.back().samples[0] * 4] ^= 0x40;
  five.push_back(make_picture(9, 7, pixel_format::palette, 8, 5));
  const std::size_t last = layout.descriptors.back();
  bytes commented = animation;
  const std::uint8_t comment[] = {0x21, 0xFE, 3, 'h', 'i', '!', 0};
  commented.insert(commented.begin() + static_cast<std::ptrdiff_t>(layout.trailer), std::begin(comment),
                   std::end(comment));
  const struct {
    const char* name;
    bytes file;
    bool same;
  } cases[] = {
      {"other indices in the last frame", encode_gif(other_last), false},
      {"other colours in the last frame", encode_gif(other_colours), false},
      {"last frame moved", edited(last + 1, 2), false},
      {"last frame interlaced", edited(last + 9, animation[last + 9] | 0x40), false},
      {"last frame shown longer", edited(layout.controls.back() + 4, 50), false},
      {"last frame disposed of", edited(layout.controls.back() + 3, 0x08), false},
      {"a fifth frame", encode_gif(five), false},
      {"a comment added", commented, true},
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

TEST(GifDecode, ColourTableVariants) {
  const picture pic = make_picture(16, 4, pixel_format::palette);  // indices up to 15
  const bytes gif = encode_gif({pic});

  // Indices past a 2-entry table are delivered as stored.
  const decoded small_table = decode(with_global_table(gif, 0));
  ASSERT_TRUE(small_table.result.is_ok()) << small_table.result.message();
  ASSERT_EQ(small_table.sink.frames.size(), 1u);
  EXPECT_EQ(small_table.sink.frames[0].shape.palette, bytes(pic.shape.palette.begin(), pic.shape.palette.begin() + 8));
  EXPECT_EQ(small_table.sink.frames[0].samples, pic.samples);

  // No colour table at all: the colours are unknown.
  EXPECT_EQ(decode(with_global_table(gif, -1)).result.which(), status::code::unsupported);
}

TEST(GifDecode, DamagedFilesAreCorrupt) {
  const picture first = make_picture(40, 30, pixel_format::palette, 8, 1);
  const picture second = make_picture(40, 30, pixel_format::palette, 8, 2);
  const bytes gif = encode_gif({first, second});
  const gif_layout layout = layout_of(gif);
  const std::size_t second_data = layout.descriptors[1] + 11 + colour_table_bytes(gif[layout.descriptors[1] + 9]);

  struct cut {
    const char* name;
    std::size_t size;
  };
  const cut cuts[] = {
      {"inside the screen descriptor", 9},
      {"inside the colour table", 30},
      {"inside the first image descriptor", layout.descriptors[0] + 5},
      {"in the first frame's pixels", (layout.descriptors[0] + layout.controls[1]) / 2},
      {"in the second frame's pixels", (second_data + layout.trailer) / 2},
      {"just before the trailer", layout.trailer},
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const decoded out = decode(bytes(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(c.size)));
    EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
  }

  // No image at all, only header, colour table and trailer.
  bytes empty(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(layout.controls[0]));
  empty.push_back(0x3B);
  EXPECT_EQ(decode(empty).result.which(), status::code::corrupt);

  // A record that is neither image, extension nor trailer.
  bytes stray = gif;
  stray[layout.trailer] = 0x00;
  EXPECT_EQ(decode(stray).result.which(), status::code::corrupt);

  // Image data complete in its blocks, but its code stream ends (with the
  // end-of-information code) a row before the frame does.
  bytes taller = gif;
  taller[layout.descriptors[0] + 7] = 31;
  EXPECT_EQ(decode(taller).result.which(), status::code::corrupt);

  // A frame that claims far more pixels than its data can hold.
  bytes huge = gif;
  huge[layout.descriptors[0] + 5] = huge[layout.descriptors[0] + 6] = 0xFF;
  huge[layout.descriptors[0] + 7] = huge[layout.descriptors[0] + 8] = 0xFF;
  EXPECT_EQ(decode(huge).result.which(), status::code::corrupt);
}

TEST(GifDecode, RefusedFrameStopsDecoding) {
  recording_sink sink;
  sink.pixel_limit = 0;
  EXPECT_EQ(decode_gif(encode_gif({make_picture(4, 4, pixel_format::palette)}), sink).which(), status::code::too_large);
  EXPECT_TRUE(sink.frames.empty());
}

// Random cuts and bit flips: the decoder must not crash, and an ok result
// must come with complete frames.
TEST(GifDecode, MutatedFilesAreHandled) {
  const std::vector<bytes> seeds = {
      encode_gif(
          {make_picture(23, 17, pixel_format::palette, 8, 1), make_picture(23, 17, pixel_format::palette, 8, 2)}),
      encode_gif({make_picture(64, 3, pixel_format::palette, 8, 5)}),
  };
  expect_damage_handled(decode_gif, seeds, 400, 1234, 6);
}

}  // namespace
}  // namespace veskador::testing
