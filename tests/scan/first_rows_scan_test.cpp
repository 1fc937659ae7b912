// SPDX-License-Identifier: MIT
// A scan that reads pictures only as far as their first rows, and whole
// only where first rows meet, decides as a scan that takes every whole key:
// the same lines, the same files deleted and kept. Only a file damaged
// below the first rows that nothing else resembles goes unnoticed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"
#include "scan/scan.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// The program's keys, but every file's whole key taken at once, as before
// first rows told pictures apart.
class whole_keys_only : public key_provider {
 public:
  key_answer content_key(const file_ref& file) override { return real_.content_key(file); }

 private:
  byte_copy_cache real_{0};
};

// The real file system, every folder on a share when asked.
class seam_file_system : public system_file_system {
 public:
  bool share = false;
  bool on_share(const open_folder&) override { return share; }
};

// The program's keys, with hooks around each first-rows answer.
class hooked_keys : public byte_copy_cache {
 public:
  hooked_keys() : byte_copy_cache(0) {}
  std::function<void(const fs::path&)> before_first_rows;
  std::function<void(const fs::path&, const key_answer&)> after_first_rows;

  key_answer first_rows_answer(const file_ref& file, first_rows_numbers& numbers) override {
    before_first_rows(file.path());
    key_answer answer = byte_copy_cache::first_rows_answer(file, numbers);
    after_first_rows(file.path(), answer);
    return answer;
  }
};

struct outcome {
  std::vector<std::string> lines;  // with the tree's folder as "top"
  std::set<std::string> remaining;
  scan_totals totals;

  bool operator==(const outcome& other) const { return lines == other.lines && remaining == other.remaining; }
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  for (const std::string& line : o.lines) out << line << "\n";
  return out;
}

using tree = std::map<std::string, bytes>;  // contents by path below the top

// Writes `files` into a fresh folder and scans it.
outcome scan_tree(const tree& files, key_provider& keys, unsigned workers, seam_file_system& system) {
  temp_dir dir;
  const fs::path top = dir.path() / "top";
  for (const auto& [relative, data] : files) {
    fs::create_directories((top / relative).parent_path());
    write_file(top / relative, data);
  }
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  outcome result;
  {
    console out(memory, false);
    result.totals = scan_folder(top, system, keys, out, workers, system.share ? 16 : 0);
  }
  std::fclose(memory);
  const std::string text(buffer, size);
  std::free(buffer);
  const std::string prefix = top.string();
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) line.replace(0, prefix.size(), "top");
    result.lines.push_back(line);
  }
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file()) result.remaining.insert(fs::relative(entry.path(), top).string());
  }
  return result;
}

outcome scan_tree(const tree& files, key_provider& keys, unsigned workers = 2, bool share = false) {
  seam_file_system system;
  system.share = share;
  return scan_tree(files, keys, workers, system);
}

// The first frame of a file as its decoder delivers it.
picture decoded(const bytes& file, status (*decode)(std::span<const std::uint8_t>, frame_sink&)) {
  recording_sink sink;
  EXPECT_TRUE(decode(file, sink).is_ok());
  return sink.frames.at(0);
}

// A tree where first rows meet and part in every way that matters: the
// originals in the top folder, later copies in other formats in "copies".
tree parting_tree() {
  tree files;
  constexpr std::uint32_t height = 100;
  const struct {
    const char* name;
    pixel_format format;
    std::uint8_t depth;
    bytes (*encode)(const picture&);
    bytes (*copy)(const picture&);
  } formats[] = {
      {"png", pixel_format::rgb, 8, [](const picture& p) { return encode_png(p); },
       [](const picture& p) { return encode_tiff({p}); }},
      {"grey16.png", pixel_format::grey, 16, [](const picture& p) { return encode_png(p); },
       [](const picture& p) { return encode_tiff({p}, {.rows_per_strip = 16}); }},
      {"bmp", pixel_format::rgb, 8, [](const picture& p) { return encode_bmp(p); },
       [](const picture& p) { return encode_webp_lossless(p); }},
      {"grey.tif", pixel_format::grey, 8, [](const picture& p) { return encode_tiff({p}, {.rows_per_strip = 16}); },
       [](const picture& p) { return encode_png(p); }},
      {"webp", pixel_format::rgb, 8, [](const picture& p) { return encode_webp_lossless(p); },
       [](const picture& p) { return encode_bmp(p, true); }},
  };
  unsigned seed = 100;
  for (const auto& f : formats) {
    // Wide enough to be counted by its first rows, not whole.
    const picture base = make_picture(700, height, f.format, f.depth, seed++);
    const picture other = make_picture(700, height, f.format, f.depth, seed++);
    files[std::string("base.") + f.name] = f.encode(base);
    for (const std::uint32_t k : {1u, 15u, 16u, 17u, 63u, 64u, 65u, height - 1}) {
      const picture parted = parting_at(base, other, k);
      const std::string name = fmt::format("k{}.{}", k, f.name);
      files[name] = f.encode(parted);
      files["copies/" + name] = f.copy(parted);
    }
    files[std::string("copies/base.") + f.name] = f.copy(base);
  }
  // Pictures whose top half is one colour; solid pictures.
  picture top_half = single_colour(30, 80, 40);
  const picture below = make_picture(30, 80, pixel_format::rgb, 8, 3);
  files["half.png"] = encode_png(top_half);
  top_half = parting_at(top_half, below, 40);
  files["half-parted.png"] = encode_png(top_half);
  files["copies/half-parted.bmp"] = encode_bmp(top_half);
  files["solid.png"] = encode_png(single_colour(30, 80, 90));
  files["copies/solid.tif"] = encode_tiff({single_colour(30, 80, 90)});
  files["copies/solid-other.png"] = encode_png(single_colour(30, 80, 91));
  // The same samples as palette and as RGB.
  const picture indexed = make_picture(20, 70, pixel_format::palette, 8, 4);
  files["indexed.png"] = encode_png(indexed);
  files["copies/indexed.bmp"] = encode_bmp(indexed);
  // Animations that share a first frame, and that frame alone.
  const picture frame = make_picture(16, 70, pixel_format::palette, 8, 5);
  files["anim-a.gif"] = encode_gif({frame, make_picture(16, 70, pixel_format::palette, 8, 6)});
  files["anim-b.gif"] = encode_gif({frame, make_picture(16, 70, pixel_format::palette, 8, 7)});
  files["still.gif"] = encode_gif({frame});
  files["copies/anim-b.gif"] = files["anim-b.gif"];
  // A JPEG, and PNGs of its decoded pixels: one exact, one parting in a
  // late row.
  const bytes jpeg = encode_jpeg(make_picture(40, 90, pixel_format::rgb, 8, 8), 85);
  files["photo.jpg"] = jpeg;
  const picture pixels = decoded(jpeg, decode_jpeg);
  files["copies/photo.png"] = encode_png(pixels);
  files["copies/photo-late.png"] = encode_png(parting_at(pixels, make_picture(40, 90, pixel_format::rgb, 8, 9), 88));
  // A progressive JPEG (decoded whole before its first row) and its copy.
  files["progressive.jpg"] = encode_jpeg(make_picture(40, 90, pixel_format::rgb, 8, 10), 85, true);
  files["copies/progressive.png"] = encode_png(decoded(files["progressive.jpg"], decode_jpeg));
  // A small frame, which counts whole, in a file read as it is decoded (a
  // BMP past 64 KiB) and in one read whole (a small PNG).
  const picture small = make_picture(200, 200, pixel_format::rgb, 8, 41);
  files["small-frame.bmp"] = encode_bmp(small);
  files["copies/small-frame.png"] = encode_png(small);
  // Byte copies.
  files["copies/bytes-k64.png"] = files["k64.png"];
  files["copies/bytes-progressive.jpg"] = files["progressive.jpg"];
  return files;
}

TEST(FirstRowsScan, DecidesAsWholeKeysDo) {
  const tree files = parting_tree();
  for (const bool share : {false, true}) {
    for (const unsigned workers : {1u, 4u}) {
      // Small files as far as their first rows, and as the program reads
      // them: whole, with both keys from one decode.
      for (const std::uint64_t read_whole_up_to : {std::uint64_t{0}, small_file_bytes}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers" << (share ? ", on a share" : "")
                                          << ", read whole up to " << read_whole_up_to);
        byte_copy_cache first_rows(read_whole_up_to);
        whole_keys_only whole;
        const outcome got = scan_tree(files, first_rows, workers, share);
        EXPECT_EQ(got, scan_tree(files, whole, workers, share));
        // Every original stays; every copy in "copies" goes but the two
        // pictures that are no copies.
        for (const auto& [relative, data] : files) {
          const bool stays = !relative.starts_with("copies/") || relative == "copies/solid-other.png" ||
                             relative == "copies/photo-late.png";
          EXPECT_EQ(got.remaining.count(relative), stays ? 1u : 0u) << relative;
        }
        EXPECT_EQ(got.totals.fail_count, 0u);
      }
    }
  }
}

// Damage below the first rows is found only where the whole key is taken:
// when another file's first rows meet the damaged file's. A damaged file
// is never deleted, and never makes another go. A file cut short is found
// by its container's extent.
TEST(FirstRowsScan, DamageBelowTheFirstRows) {
  const picture pic = make_picture(300, 400, pixel_format::rgb, 8, 21);
  const bytes whole = encode_png(pic);
  bytes damaged = whole;
  damaged[damaged.size() - 20] ^= 0xFF;  // the last bytes of the image data, before IEND
  const bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4));
  const bytes cut_early(whole.begin(), whole.begin() + 200);
  const std::string failed = "------------------读取失败";
  const struct {
    const char* name;
    tree files;
    std::vector<std::string> lines;
  } cases[] = {
      {"a damaged copy met before its whole original",
       {{"damaged.png", damaged}, {"sub/whole.png", whole}},
       {"top/damaged.png", "top/sub/whole.png"}},
      {"a damaged copy met after its whole original",
       {{"whole.png", whole}, {"sub/damaged.png", damaged}},
       {"top/whole.png", "top/sub/damaged.png", "top/sub/damaged.png" + failed}},
      {"two byte copies of a damaged file",
       {{"damaged.png", damaged}, {"sub/damaged.png", damaged}},
       {"top/damaged.png", "top/sub/damaged.png", "top/sub/damaged.png" + failed}},
      {"a whole copy after both",
       {{"damaged.png", damaged}, {"sub/a.png", whole}, {"sub/b.bmp", encode_bmp(pic)}},
       {"top/damaged.png", "top/sub/a.png", "top/sub/b.bmp", "top/sub/b.bmp------------------已删除"}},
      {"a file cut short below its first rows",
       {{"cut.png", cut}, {"sub/whole.png", whole}},
       {"top/cut.png", "top/cut.png" + failed, "top/sub/whole.png"}},
      {"a file cut within its first rows",
       {{"cut.png", cut_early}, {"sub/whole.png", whole}},
       {"top/cut.png", "top/cut.png" + failed, "top/sub/whole.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    byte_copy_cache keys(0);
    const outcome got = scan_tree(c.files, keys);
    std::vector<std::string> lines = got.lines;
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.starts_with("top"); }),
                lines.end());
    EXPECT_EQ(lines, c.lines) << got;
  }
}

// A copy kept with only its first rows read, changed before a later file
// meets it, is no longer a copy that remains: the later file stays, and
// the changed file is never deleted.
TEST(FirstRowsScan, AnEarlierCopyThatChangedIsNoCopy) {
  const picture pic = make_picture(40, 100, pixel_format::rgb, 8, 31);
  const picture other = parting_at(pic, make_picture(40, 100, pixel_format::rgb, 8, 32), 90);
  const tree files = {{"a.png", encode_png(pic)}, {"sub/b.bmp", encode_bmp(pic)}};
  // b.bmp's first rows are taken once a.png's are, and a.png changes in
  // between, so a.png is kept with its first rows alone, as it was.
  std::promise<void> a_read;
  bool a_whole = true;
  hooked_keys keys;
  keys.before_first_rows = [&](const fs::path& path) {
    if (path.filename() != "b.bmp") return;
    a_read.get_future().wait();
    write_file(path.parent_path().parent_path() / "a.png", encode_png(other));
  };
  keys.after_first_rows = [&](const fs::path& path, const key_answer& answer) {
    if (path.filename() != "a.png") return;
    a_whole = answer.whole;
    a_read.set_value();
  };
  const outcome got = scan_tree(files, keys, 2);
  EXPECT_FALSE(a_whole);
  EXPECT_EQ(got.remaining, (std::set<std::string>{"a.png", "sub/b.bmp"}));
  EXPECT_EQ(got.totals.del_count, 0u);
}

// Albums of the same pictures, as PNG or BMP by turns, so that a later
// album's file is a byte copy of one earlier album's and a re-encoding of
// another's: every picture of the first album met remains, every later
// one goes, whatever order the workers answer in.
TEST(FirstRowsScan, ByteCopiesAndReencodingsOfCopiesWithOnlyTheirFirstRows) {
  tree files;
  for (unsigned a = 0; a < 6; ++a) {
    for (unsigned i = 0; i < 8; ++i) {
      const picture pic = make_picture(20 + i, 16, pixel_format::rgb, 8, i);
      const std::string name = fmt::format("album{}/{}", a, static_cast<char>('a' + i));
      if ((a + i) % 2 == 0) {
        files[name + ".png"] = encode_png(pic);
      } else {
        files[name + ".bmp"] = encode_bmp(pic);
      }
    }
  }
  for (const bool share : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(::testing::Message() << (share ? "on a share" : "local") << ", round " << round);
      byte_copy_cache keys;
      const outcome got = scan_tree(files, keys, 4, share);
      EXPECT_EQ(got.totals.del_count, 40u) << got;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace veskador::testing
