// SPDX-License-Identifier: MIT
// Writes the corpus that builds on different Debian releases must answer
// alike (tests/debian13/check) into the folder named by its one argument:
// the sample files of every format, each also cut short and copied once
// (so that a scan deletes copies); HEIC, AVIF, JPEG XL and JPEG 2000 files
// from the codecs' command-line encoders, whole, cut and with bits flipped;
// and camera raw files of every layout written here, whole and with their
// sensor data damaged, each damage under two dates. The check copies the
// test suites and the crashing files beside them.
//
// The files are made once, on one machine, and scanned by each build: the
// encoders of another release would write other files.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "recording_sink.hpp"
#include "sample_files.hpp"

using namespace veskador;
using namespace veskador::testing;
namespace fs = std::filesystem;

namespace {

bytes first_half(const bytes& data) { return bytes(data.begin(), data.begin() + static_cast<long>(data.size() / 2)); }

struct tool_file {
  const char* name;
  const char* command;  // as encode_with_tool takes it, from a PNG
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const fs::path top = argv[1];
  int written = 0;
  auto put = [&](const fs::path& name, const bytes& data) {
    fs::create_directories((top / name).parent_path());
    write_file(top / name, data);
    ++written;
  };

  for (const sample_file& file : sample_files()) {
    put(fs::path("samples") / file.name, file.data);
    put(fs::path("samples") / "copies" / file.name, file.data);
    put(fs::path("samples") / "cut" / file.name, first_half(file.data));
  }

  // What the tests make with the command-line encoders, from pictures of
  // odd sizes (a codec's blocks then overhang them) and of every channel
  // layout they take.
  const tool_file tools[] = {
      {"q90.heic", "heif-enc -q 90 {in} -o {out}"},
      {"q50.heic", "heif-enc -q 50 {in} -o {out}"},
      {"two-images.heic", "heif-enc -q 90 {in} {in} -o {out}"},
      {"q90.avif", "heif-enc -A -q 90 {in} -o {out}"},
      {"lossless.jxl", "cjxl -d 0 {in} {out}"},
      {"container.jxl", "cjxl -d 0 --container=1 {in} {out}"},
      {"lossy.jxl", "cjxl -d 1 {in} {out}"},
      {"lossless.jp2", "opj_compress -n 3 -i {in} -o {out}"},
      {"lossless.j2k", "opj_compress -n 3 -i {in} -o {out}"},
  };
  const struct {
    const char* name;
    picture pic;
  } pictures[] = {
      {"rgb", make_picture(37, 23, pixel_format::rgb)},
      {"rgba", make_picture(37, 23, pixel_format::rgba)},
      {"grey", make_picture(40, 24, pixel_format::grey)},
  };
  std::vector<bytes> heif_seeds;
  for (const auto& p : pictures) {
    const bytes png = encode_png(p.pic);
    for (const tool_file& tool : tools) {
      const std::string extension = fs::path(tool.name).extension().string();
      const bytes file = encode_with_tool(png, "in.png", tool.command, "out" + extension);
      if (file.empty()) {
        std::fprintf(stderr, "make_corpus: %s failed\n", tool.command);
        return 1;
      }
      const fs::path name = fs::path("encoded") / (std::string(p.name) + "-" + tool.name);
      put(name, file);
      put(fs::path("encoded") / "cut" / name.filename(), first_half(file));
      if (extension == ".heic" || extension == ".avif") heif_seeds.push_back(file);
    }
  }
  // Bit flips and cuts past the first 12 bytes (the file type box), as the
  // HEIF decoder's test makes them.
  std::mt19937 random(2027);
  for (int round = 0; round < 120; ++round) {
    const bytes& seed = heif_seeds[static_cast<std::size_t>(round) % heif_seeds.size()];
    put(fs::path("encoded") / "damaged" / ("heif-" + std::to_string(round) + ".heif"),
        mutated(seed, round, random, 12));
  }

  const struct {
    const char* name;
    raw_layout layout;
    const char* extension;
  } layouts[] = {
      {"dng-tiles", raw_layout::dng_lossless_tiles, ".dng"},
      {"dng-strip", raw_layout::dng_lossless_strip, ".dng"},
      {"rw2", raw_layout::rw2, ".rw2"},
      {"nef", raw_layout::nef, ".nef"},
      {"cr2", raw_layout::cr2, ".cr2"},
      {"arw", raw_layout::arw, ".arw"},
      {"arw2", raw_layout::arw2, ".arw"},
  };
  unsigned seed = 1;
  for (const auto& l : layouts) {
    const picture mosaic = raw_mosaic(l.layout, l.layout == raw_layout::arw2 ? 64 : 80, 32, seed++);
    put(fs::path("raw") / (std::string(l.name) + l.extension), encode_raw(l.layout, mosaic));
    for (const auto& [damage_name, damage] : raw_damages) {
      for (const char* date : {"2024:05:01 12:00:00", "2025:06:02 13:30:00"}) {
        const std::string name = std::string(l.name) + "-" + damage_name + "-" + std::string(date).substr(0, 4);
        put(fs::path("raw") / "damaged" / (name + l.extension),
            encode_raw(l.layout, mosaic, {.damage = damage, .date = date}));
      }
    }
  }

  std::printf("%d files in %s\n", written, top.c_str());
  return 0;
}
