// SPDX-License-Identifier: MIT
// Writes one of the scale benchmark's trees (bench/scale) into the folder
// given as argument, which must not exist yet:
//   files DIR [COUNT]     COUNT small text files (100,000), 100 to a folder;
//   pictures DIR [COUNT]  COUNT distinct 2x2 PNGs (200,000), 100 to a folder;
//   huge DIR              a 13000x13000 16-bit RGB TIFF (1.0 GB) and a
//                         16384x16384 16-bit RGBA TIFF (2.1 GB), uncompressed,
//                         each with a byte copy in a subfolder;
//   deep DIR              a picture at the top and a byte copy of it below a
//                         path of more than 12,000 bytes.
// The huge pictures are written row by row and copied in blocks, never held
// whole. The deep folders are made relative to their parents' descriptors,
// since their whole paths are longer than the system takes.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoders.hpp"

namespace fs = std::filesystem;
using namespace veskador;
using namespace veskador::testing;

namespace {

constexpr unsigned files_per_folder = 100;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A file descriptor, closed when the object goes.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

fs::path folder_of(const fs::path& top, unsigned i) { return top / ("folder" + std::to_string(i / files_per_folder)); }

void make_files(const fs::path& top, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (i % files_per_folder == 0) fs::create_directories(folder_of(top, i));
    const std::string text = "notes " + std::to_string(i) + "\n" + std::string(100 + i % 400, 'a' + i % 26) + "\n";
    write_file(folder_of(top, i) / ("notes" + std::to_string(i) + ".txt"), bytes(text.begin(), text.end()));
  }
}

void make_pictures(const fs::path& top, unsigned count) {
  picture pic = make_picture(2, 2, pixel_format::rgb, 8, 1);
  for (unsigned i = 0; i < count; ++i) {
    if (i % files_per_folder == 0) fs::create_directories(folder_of(top, i));
    // The first four samples spell the number: every picture is distinct.
    for (unsigned b = 0; b < 4; ++b) pic.samples[b] = static_cast<std::uint8_t>(i >> (8 * b));
    write_file(folder_of(top, i) / ("img" + std::to_string(i) + ".png"), encode_png(pic));
  }
}

struct tiff_closer {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// An uncompressed 16-bit RGB or RGBA TIFF of varied, non-zero samples,
// written one row at a time.
void write_huge_tiff(const fs::path& path, std::uint32_t side, std::uint16_t channels) {
  std::unique_ptr<TIFF, tiff_closer> tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) throw std::runtime_error("cannot write " + path.string());
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  if (channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<std::uint16_t> row(std::size_t{side} * channels);
  std::uint64_t state = 0x9e3779b97f4a7c15u ^ side;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint16_t& sample : row) {
      state ^= state << 13;  // xorshift64
      state ^= state >> 7;
      state ^= state << 17;
      sample = static_cast<std::uint16_t>(state | 1);
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) throw std::runtime_error("cannot write " + path.string());
  }
}

void make_huge(const fs::path& top) {
  fs::create_directories(top / "copies");
  write_huge_tiff(top / "rgb-13000.tif", 13000, 3);
  fs::copy_file(top / "rgb-13000.tif", top / "copies" / "rgb-13000.tif");
  write_huge_tiff(top / "rgba-16384.tif", 16384, 4);
  fs::copy_file(top / "rgba-16384.tif", top / "copies" / "rgba-16384.tif");
}

void write_at(int folder, const char* name, const bytes& data) {
  descriptor fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail("openat");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) fail("write");
    done += static_cast<std::size_t>(n);
  }
}

void make_deep(const fs::path& top, std::size_t min_path_bytes) {
  fs::create_directories(top);
  const bytes png = encode_png(make_picture(64, 64, pixel_format::rgb, 8, 7));
  write_file(top / "original.png", png);
  const std::string name(250, 'd');
  auto folder = std::make_unique<descriptor>(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder->get() < 0) fail("open " + top.string());
  std::size_t length = top.native().size();
  for (unsigned level = 0; length <= min_path_bytes; ++level) {
    const std::string level_name = std::to_string(level) + name;
    if (::mkdirat(folder->get(), level_name.c_str(), 0755) != 0) fail("mkdirat");
    auto sub =
        std::make_unique<descriptor>(::openat(folder->get(), level_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sub->get() < 0) fail("openat");
    folder = std::move(sub);
    length += 1 + level_name.size();
  }
  write_at(folder->get(), "copy.png", png);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s files|pictures|huge|deep FOLDER [COUNT]\n", argv[0]);
    return 2;
  }
  const std::string_view what = argv[1];
  const fs::path top = argv[2];
  const unsigned count = argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;
  try {
    if (fs::exists(top)) throw std::runtime_error(top.string() + " exists already");
    if (what == "files") {
      make_files(top, count ? count : 100'000);
    } else if (what == "pictures") {
      make_pictures(top, count ? count : 200'000);
    } else if (what == "huge") {
      make_huge(top);
    } else if (what == "deep") {
      make_deep(top, 12'000);
    } else {
      std::fprintf(stderr, "unknown tree %s\n", argv[1]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
