// SPDX-License-Identifier: MIT
// Files larger than 2 GiB, which the formats decoded as they are read take
// like any other: sparse files, their headers and pixels written where they
// belong and the rest left as holes, so that they cost no disk and little
// time. Keyed through byte_copy_cache, as the scan keys them, with no allocation
// of 16 MiB or more allowed: the files are never held whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "failing_allocator_posix.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/content_key.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// Past 2^31, where a 32-bit signed offset goes wrong, and past the 2 GiB
// that a file read whole may have.
constexpr std::uint64_t far = (std::uint64_t{2} << 30) + (std::uint64_t{1} << 20);

// A piece of a sparse file: `data` at `offset`.
struct piece {
  std::uint64_t offset = 0;
  bytes data;
};

// Writes `pieces` into a new file at `path` of `size` bytes; the rest are
// holes, read as zeros.
void write_sparse(const fs::path& path, const std::vector<piece>& pieces, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const piece& p : pieces) {
    ASSERT_EQ(::pwrite(fd, p.data.data(), p.data.size(), static_cast<off_t>(p.offset)),
              static_cast<ssize_t>(p.data.size()));
  }
  ASSERT_EQ(::close(fd), 0);
}

void le16(bytes& out, std::uint32_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void le32(bytes& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An uncompressed 8-bit RGB TIFF whose one strip lies at `strip_at`.
std::vector<piece> tiff_with_strip_at(const picture& pic, std::uint64_t strip_at) {
  bytes head = {'I', 'I', 42, 0};
  le32(head, 8);  // the directory
  const std::uint32_t entries = 10;
  const std::uint64_t bits_at = 8 + 2 + entries * 12 + 4;  // after the directory
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint64_t value) {
    le16(head, tag);
    le16(head, type);
    le32(head, count);
    le32(head, value);
  };
  constexpr std::uint32_t short_type = 3, long_type = 4;
  le16(head, entries);
  entry(256, long_type, 1, pic.shape.width);
  entry(257, long_type, 1, pic.shape.height);
  entry(258, short_type, 3, bits_at);  // bits per sample
  entry(259, short_type, 1, 1);        // no compression
  entry(262, short_type, 1, 2);        // RGB
  entry(273, long_type, 1, strip_at);
  entry(277, short_type, 1, 3);  // samples per pixel
  entry(278, long_type, 1, pic.shape.height);
  entry(279, long_type, 1, pic.samples.size());
  entry(284, short_type, 1, 1);  // interleaved
  le32(head, 0);                 // no next directory
  for (int i = 0; i < 3; ++i) le16(head, 8);
  return {{0, head}, {strip_at, pic.samples}};
}

// A 24-bit bottom-up BMP whose pixels lie at `pixels_at`.
std::vector<piece> bmp_with_pixels_at(const picture& pic, std::uint64_t pixels_at) {
  const std::size_t row = pic.shape.width * 3;
  const std::size_t stride = (row + 3) / 4 * 4;
  bytes head = {'B', 'M'};
  le32(head, 54);  // the file's size: at most what it is
  le32(head, 0);
  le32(head, pixels_at);
  le32(head, 40);
  le32(head, pic.shape.width);
  le32(head, pic.shape.height);
  le16(head, 1);
  le16(head, 24);
  for (int i = 0; i < 6; ++i) le32(head, 0);
  bytes pixels(stride * pic.shape.height);
  for (std::size_t y = 0; y < pic.shape.height; ++y) {
    const std::uint8_t* src = pic.samples.data() + (pic.shape.height - 1 - y) * row;
    for (std::size_t x = 0; x < pic.shape.width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) pixels[y * stride + x * 3 + c] = src[x * 3 + 2 - c];
    }
  }
  return {{0, head}, {pixels_at, pixels}};
}

image_key key_of(const bytes& data) {
  image_key key;
  EXPECT_TRUE(key_of_data(data, key).is_ok());
  return key;
}

TEST(LargeFile, PicturesPastTwoGibibytesAreReadInPieces) {
  temp_dir dir;
  const picture pic = make_picture(97, 61, pixel_format::rgb, 8, 3);
  const bytes pnm = encode_pnm(pic);
  const struct {
    const char* name;
    std::vector<piece> pieces;
    std::uint64_t size;
    image_key want;     // the key of the same picture held in memory
    bool copy;          // a byte copy is keyed too, in a folder of its own
    bool same_as_want;  // else: the file's key differs from `want`
  } cases[] = {
      {"strips.tif", tiff_with_strip_at(pic, far), far + pic.samples.size(), key_of(encode_png(pic)), true, true},
      {"pixels.bmp", bmp_with_pixels_at(pic, far), far + 64 * 1024, key_of(encode_png(pic)), false, true},
      // What follows a PNM's picture counts: here 2 GiB of zeros.
      {"trailer.ppm", {{0, pnm}}, far, key_of(pnm), false, false},
  };
  byte_copy_cache keys;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    write_sparse(path, c.pieces, c.size);
    std::vector<fs::path> paths = {path};
    if (c.copy) {
      fs::create_directory(dir.path() / "backup");
      paths.push_back(dir.path() / "backup" / c.name);
      write_sparse(paths.back(), c.pieces, c.size);
    }
    for (const fs::path& p : paths) {
      key_answer a;
      const file_ref file = file_at(p).value();
      {
        failing_allocations no_large_buffers(std::size_t{16} << 20);
        a = keys.content_key(file);
        EXPECT_EQ(no_large_buffers.disarm(), 0u) << p;
      }
      ASSERT_EQ(a.what, key_answer::kind::image) << p << ": " << a.reason.message();
      EXPECT_EQ(a.identity.size, c.size) << p;
      EXPECT_EQ(a.key == c.want, c.same_as_want) << p;
    }
    for (const fs::path& p : paths) fs::remove(p);
  }
}

}  // namespace
}  // namespace veskador::testing
