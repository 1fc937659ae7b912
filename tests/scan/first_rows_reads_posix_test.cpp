// SPDX-License-Identifier: MIT
// A tree of distinct pictures is read only as far as their first rows, and
// one of pictures decoded whole before their first row is read once: the
// bytes the scan reads, counted at the system call every file read goes
// through, stay within what README.md's table says of each format.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoders.hpp"
#include "key/byte_copy_cache.hpp"
#include "scan/scan.hpp"
#include "temp_dir.hpp"

namespace {
std::atomic<std::uint64_t> bytes_read = 0;
}  // namespace

// This program's pread() stands in for the C library's, which it calls:
// the scan reads every file at offsets.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using pread_function = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real_pread = reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread"));
  const ssize_t n = real_pread(fd, buffer, count, offset);
  if (n > 0) bytes_read += static_cast<std::uint64_t>(n);
  return n;
}

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

TEST(FirstRowsReads, DistinctPicturesAreReadAsFarAsTheirFirstRows) {
  constexpr std::uint32_t width = 600;
  constexpr std::uint32_t height = 2400;
  const struct {
    const char* name;
    bytes (*encode)(const picture&);
    double most;  // of the tree's bytes
    pixel_format format = pixel_format::rgb;
  } formats[] = {
      {"png", [](const picture& p) { return encode_png(p); }, 0.1},
      {"bmp", [](const picture& p) { return encode_bmp(p); }, 0.1},
      {"top-down.bmp", [](const picture& p) { return encode_bmp(p, true); }, 0.1},
      {"tif", [](const picture& p) { return encode_tiff({p}, {.rows_per_strip = 16}); }, 0.1},
      {"ppm", [](const picture& p) { return encode_pnm(p); }, 0.1},
      {"jpg", [](const picture& p) { return encode_jpeg(p, 90); }, 0.1},
      {"gif", [](const picture& p) { return encode_gif({p}); }, 0.1, pixel_format::palette},
      {"qoi", [](const picture& p) { return encode_qoi(p); }, 0.1},
      {"webp", [](const picture& p) { return encode_webp_lossy(p, 80); }, 0.2},
      // Decoded whole before its first row: read once, for its digest and
      // its decode alike.
      {"progressive.jpg", [](const picture& p) { return encode_jpeg(p, 90, true); }, 1.01},
  };
  unsigned seed = 1;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    temp_dir dir;
    std::uint64_t tree_bytes = 0;
    for (int i = 0; i < 4; ++i) {
      const bytes file = f.encode(make_picture(width, height, f.format, 8, seed++));
      write_file(dir.path() / (std::to_string(i) + "." + f.name), file);
      tree_bytes += file.size();
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    system_file_system files;
    byte_copy_cache keys(0);  // small files too as far as their first rows
    bytes_read = 0;
    scan_totals totals;
    {
      console out(null, false);
      totals = scan_folder(dir.path(), files, keys, out, 2);
    }
    std::fclose(null);
    EXPECT_EQ(totals.file_count, 4u);
    EXPECT_EQ(totals.fail_count + totals.pass_count + totals.del_count, 0u);
    EXPECT_LE(static_cast<double>(bytes_read.load()), f.most * static_cast<double>(tree_bytes))
        << bytes_read.load() << " of " << tree_bytes << " bytes read";
  }
}

}  // namespace
}  // namespace veskador::testing
