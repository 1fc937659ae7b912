// SPDX-License-Identifier: MIT
// Memory running out inside the codec libraries: a decoder answers
// out_of_memory, and the file is then unreadable, never "not a picture".
// Allocations fail on request through failing_allocator_posix.hpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "failing_allocator_posix.hpp"
#include "files/open_folder.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/content_key.hpp"
#include "key/formats/decoders.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// Counts what it is given and keeps nothing, so that it allocates nothing.
class counting_sink : public frame_sink {
 public:
  status begin_frame(const image_shape&) override {
    ++frames;
    return status::ok();
  }
  bool wants_pixels(const image_shape&) override { return true; }
  void put_row(std::span<const std::uint8_t> row) override {
    ++rows;
    row_bytes += row.size();
  }
  void add_detail(std::span<const std::uint8_t> bytes) override { detail_bytes += bytes.size() + 1; }

  bool operator==(const counting_sink& other) const {
    return frames == other.frames && rows == other.rows && row_bytes == other.row_bytes &&
           detail_bytes == other.detail_bytes;
  }

  std::size_t frames = 0, rows = 0, row_bytes = 0, detail_bytes = 0;
};

// What a decoder answers while allocations fail as failing_allocations
// (from_size, after) makes them: its status, or out_of_memory when
// std::bad_alloc came through (from the project's own code, whose callers
// catch it). `failed` tells how many allocations were refused.
status decode_failing(decode_function decode, const bytes& data, std::size_t from_size, long after, counting_sink& sink,
                      std::size_t& failed) {
  status result;
  failing_allocations failing(from_size, after);
  try {
    result = decode(data, sink);
  } catch (const std::bad_alloc&) {
    result = status::out_of_memory("std::bad_alloc");
  }
  failed = failing.disarm();
  return result;
}

struct forced_case {
  const char* name;
  decode_function decode;
  bytes data;
  // The library asks for a block at least this large while decoding the
  // file; the project's own code asks for none.
  std::size_t fail_from;
};

// The failure lands in the library: its report of it must come out as
// out_of_memory, and the file must be unreadable to the scan's byte_copy_cache.
void expect_out_of_memory(const forced_case& c) {
  SCOPED_TRACE(c.name);
  temp_dir dir;
  const fs::path path = dir.path() / "picture";
  write_file(path, c.data);
  ASSERT_EQ(byte_copy_cache().content_key(file_at(path).value()).what, key_answer::kind::image)
      << "the file must decode when memory suffices";

  counting_sink sink;
  std::size_t failed = 0;
  const status s = decode_failing(c.decode, c.data, c.fail_from, -1, sink, failed);
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(s.which(), status::code::out_of_memory) << s.message();

  key_answer answer;
  {
    byte_copy_cache keys;  // a new one, so that the file is decoded again
    const failing_allocations failing(c.fail_from);
    answer = keys.content_key(file_at(path).value());
  }
  EXPECT_EQ(answer.what, key_answer::kind::unreadable);
  EXPECT_EQ(answer.reason.which(), status::code::out_of_memory) << answer.reason.message();
}

TEST(OutOfMemory, WebPLibraryFailuresAreOutOfMemory) {
  // libwebp's lossless decoder holds the picture as 32-bit pixels, more
  // than the 24-bit frame the decoder fills. An animation's decoder
  // allocates two 32-bit canvases as it is made, and later decodes each
  // frame into a block somewhat larger than one canvas.
  const bytes animation = encode_webp_animation(
      {make_picture(256, 256, pixel_format::rgba, 8, 1), make_picture(256, 256, pixel_format::rgba, 8, 2)});
  const forced_case cases[] = {
      {"lossless picture", decode_webp, encode_webp_lossless(make_picture(512, 512, pixel_format::rgb)),
       512 * 512 * 3 + 1},
      {"animation canvas", decode_webp, animation, 256 * 256 * 4},
      {"animation frame", decode_webp, animation, 256 * 256 * 4 + 1},
  };
  for (const forced_case& c : cases) expect_out_of_memory(c);
}

TEST(OutOfMemory, GifLibraryFailuresAreOutOfMemory) {
  // giflib's state for one file holds its LZW tables, some 25 KB.
  expect_out_of_memory({"opening", decode_gif, encode_gif({make_picture(64, 64, pixel_format::palette)}), 16384});
}

TEST(OutOfMemory, HeifLibraryFailuresAreOutOfMemory) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  // libheif copies the planes libde265 decoded into planes of its own, the
  // luma plane (1 MB here) first.
  const bytes heic = encode_with_tool(encode_png(make_picture(1024, 1024, pixel_format::rgb)), "in.png",
                                      "heif-enc -q 50 {in} -o {out}", "out.heic");
  ASSERT_FALSE(heic.empty()) << "heif-enc failed";
  expect_out_of_memory({"luma plane", decode_heif, heic, 1024 * 1024});
}

// Fails each allocation that decoding makes in turn, the first, the second
// and so on, until decoding needs no more: every failure must give
// out_of_memory, unless the library did without the block and delivered
// all it delivers when nothing fails. (Debian 12's libwebp, libtiff and
// libjxl crash on some failed allocations, and OpenJPEG takes some for
// missing boxes, so they are not among these.)
TEST(OutOfMemory, EveryFailedAllocationIsReported) {
  const picture rgb = make_picture(40, 30, pixel_format::rgb);
  struct sweep_case {
    const char* name;
    decode_function decode;
    bytes data;
  };
  const sweep_case cases[] = {
      // Two frames with palettes of their own: a global and a local colour table.
      {"GIF", decode_gif,
       encode_gif(
           {make_picture(16, 9, pixel_format::palette, 8, 1), make_picture(16, 9, pixel_format::palette, 8, 2)})},
      {"PNG", decode_png, encode_png(rgb)},
      {"interlaced PNG", decode_png, encode_png(rgb, {.interlaced = true})},
      {"JPEG", decode_jpeg, encode_jpeg(rgb)},
      {"progressive JPEG", decode_jpeg, encode_jpeg(rgb, 90, true)},
  };
  for (const sweep_case& c : cases) {
    SCOPED_TRACE(c.name);
    counting_sink whole;
    ASSERT_TRUE(c.decode(c.data, whole).is_ok());
    for (long k = 0;; ++k) {
      counting_sink sink;
      std::size_t failed = 0;
      const status s = decode_failing(c.decode, c.data, SIZE_MAX, k, sink, failed);
      if (failed == 0) {
        EXPECT_GT(k, 0) << "decoding allocates nothing";
        break;
      }
      if (s.is_ok()) {
        EXPECT_TRUE(sink == whole) << "allocation " << k << " failed, yet the decoder answered ok";
      } else {
        EXPECT_EQ(s.which(), status::code::out_of_memory) << "allocation " << k << ": " << s.message();
      }
    }
  }
}

}  // namespace
}  // namespace veskador::testing
