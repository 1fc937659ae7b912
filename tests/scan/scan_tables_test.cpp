// SPDX-License-Identifier: MIT
// The tables a scan keeps per picture: the strings of kept paths, the
// folders, the numbered keys, the remaining copies, and the byte-copy
// answers that refer to numbered keys.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "encoders.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/picture_numbers.hpp"
#include "scan/folder_names.hpp"
#include "scan/kept_copies.hpp"
#include "scan/path_strings.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;
using native_string = fs::path::string_type;

// The platform's own spelling of UTF-8 text.
native_string native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).native(); }

native_string repeated(std::size_t count, const std::string& utf8) {
  native_string out;
  const native_string piece = native(utf8);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(PathStrings, EveryStringComesBackWhole) {
  const std::vector<native_string> cases = {
      native(""),
      native("a"),
      repeated(127, "x"),  // the longest length written in one character
      repeated(128, "y"),  // the shortest in two
      repeated(16384, "z"),
      // Characters past 0x7f (negative as char) beside a length in two.
      repeated(40, "ø相片"),
      repeated((std::size_t{1} << 20) + 5, "L"),  // longer than a block: a block of its own
      native("after the long one"),
  };
  path_strings strings;
  std::vector<std::uint32_t> handles;
  for (const native_string& text : cases) handles.push_back(strings.add(text));
  // Enough short names to fill several blocks.
  std::vector<native_string> names;
  for (int i = 0; i < 300'000; ++i) names.push_back(native(fmt::format("img{}.png", i)));
  std::vector<std::uint32_t> name_handles;
  for (const native_string& name : names) name_handles.push_back(strings.add(name));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(strings.at(handles[i]) == cases[i]) << "case " << i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(strings.at(name_handles[i]) == names[i]) << "name " << i;
  }
}

TEST(FolderNames, AFolderRepeatedInARowIsStoredOnce) {
  folder_names folders;
  const native_string a = native("photos/2023/"), b = native("photos/2024/");
  const std::uint32_t first = folders.add(a);
  EXPECT_EQ(folders.add(a), first);
  const std::uint32_t second = folders.add(b);
  EXPECT_NE(second, first);
  // Met again after another folder: a new number, the same path.
  const std::uint32_t again = folders.add(a);
  EXPECT_NE(again, second);
  EXPECT_TRUE(folders.at(first) == a);
  EXPECT_TRUE(folders.at(second) == b);
  EXPECT_TRUE(folders.at(again) == a);
}

image_key key_of(std::uint8_t samples, std::uint8_t layout) {
  image_key key;
  key.samples.fill(samples);
  key.layout.fill(layout);
  return key;
}

TEST(PictureKeys, EqualKeysShareANumberAndAnyDifferenceGivesANewOne) {
  picture_numbers keys;
  const std::uint32_t a = keys.add(key_of(1, 1));
  EXPECT_EQ(keys.add(key_of(1, 1)), a);
  // Either digest alone differing is another picture.
  const std::uint32_t other_layout = keys.add(key_of(1, 2));
  const std::uint32_t other_samples = keys.add(key_of(2, 1));
  EXPECT_NE(other_layout, a);
  EXPECT_NE(other_samples, a);
  EXPECT_NE(other_layout, other_samples);
  EXPECT_EQ(keys.at(other_layout), key_of(1, 2));
  EXPECT_EQ(keys.at(other_samples), key_of(2, 1));
}

TEST(PictureKeys, NumbersHoldAsTheTableGrowsAndThreadsAdd) {
  // Many keys whose first frames agree, and many that differ throughout.
  std::vector<image_key> all;
  for (int i = 0; i < 20'000; ++i) {
    image_key key = key_of(static_cast<std::uint8_t>(i % 3), 0);
    key.layout[0] = static_cast<std::uint8_t>(i);
    key.layout[1] = static_cast<std::uint8_t>(i >> 8);
    if (i % 2) key.samples[7] = static_cast<std::uint8_t>(i), key.samples[6] = static_cast<std::uint8_t>(i >> 8);
    all.push_back(key);
  }
  picture_numbers keys;
  std::vector<std::vector<std::uint32_t>> numbers(4, std::vector<std::uint32_t>(all.size()));
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < numbers.size(); ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < all.size(); ++i) {
          const std::size_t k = t % 2 ? all.size() - 1 - i : i;  // from both ends
          numbers[t][k] = keys.add(all[k]);
        }
      });
    }
  }
  std::vector<bool> used(all.size(), false);
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (std::size_t t = 1; t < numbers.size(); ++t) ASSERT_EQ(numbers[t][k], numbers[0][k]) << "key " << k;
    ASSERT_LT(numbers[0][k], all.size());
    ASSERT_FALSE(used[numbers[0][k]]) << "two keys share number " << numbers[0][k];
    used[numbers[0][k]] = true;
    ASSERT_EQ(keys.at(numbers[0][k]), all[k]);
  }
}

TEST(SeenPictures, KeptPathsComeBackAsGiven) {
  const std::vector<native_string> paths = {
      native("pics/a.png"),
      native("pics/b.png"),
      native("pics/sub/c.png"),
      native("pics/d.png"),  // the first folder again, after another
      native("e.png"),       // no folder
      native("/top//f.png"),
      native("pics/") + repeated(60, "ø") + native(".png"),
      repeated(3000, "deep/") + native("g.png"),
  };
  kept_copies seen;
  // Numbers out of order, with gaps: a number is given when a key is first
  // added, which may be by another file than the one kept.
  const std::vector<std::uint32_t> numbers = {7, 0, 3, 1, 9000, 2, 5, 4};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    file_identity identity;
    identity.inode = 100 + i;
    seen.keep(numbers[i], fs::path(paths[i]), identity);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(seen.has(numbers[i]));
    EXPECT_TRUE(seen.path(numbers[i]).native() == paths[i]) << i;
    EXPECT_EQ(seen.identity(numbers[i]).inode, 100 + i);
  }
  for (const std::uint32_t none : {6u, 8u, 8999u, 9001u, 4'000'000u}) EXPECT_FALSE(seen.has(none)) << none;

  // A copy kept in place of another.
  file_identity replacement;
  replacement.inode = 42;
  seen.keep(3, fs::path(native("other/h.png")), replacement);
  EXPECT_TRUE(seen.path(3).native() == native("other/h.png"));
  EXPECT_EQ(seen.identity(3).inode, 42u);
  EXPECT_TRUE(seen.path(7).native() == paths[0]);
}

// A byte copy is answered from a picture's number, not from a decoding:
// the number must lead back to its own picture's key.
TEST(KeyCacheNumbers, EveryByteCopyGetsItsOwnPicturesKey) {
  temp_dir dir;
  fs::create_directories(dir.path() / "copies");
  picture_numbers pictures;
  byte_copy_cache cache(pictures);
  std::vector<image_key> originals;
  constexpr int count = 40;
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("p{}.png", i);
    const bytes png = encode_png(make_picture(3, 2, pixel_format::rgb, 8, static_cast<unsigned>(i + 1)));
    write_file(dir.path() / name, png);
    write_file(dir.path() / "copies" / name, png);
    // The same picture as another file: another content, the same number.
    write_file(dir.path() / fmt::format("p{}.bmp", i),
               encode_bmp(make_picture(3, 2, pixel_format::rgb, 8, static_cast<unsigned>(i + 1))));
    const key_answer answer = cache.content_key(file_at(dir.path() / name).value());
    ASSERT_EQ(answer.what, key_answer::kind::image);
    originals.push_back(answer.key);
  }
  // Backwards, so that numbers and positions differ.
  for (int i = count - 1; i >= 0; --i) {
    const std::string name = fmt::format("p{}.png", i);
    const key_answer copy = cache.content_key(file_at(dir.path() / "copies" / name).value());
    ASSERT_EQ(copy.what, key_answer::kind::image);
    EXPECT_EQ(copy.key, originals[static_cast<std::size_t>(i)]) << name;
    EXPECT_EQ(copy.identity, identity_by_path(dir.path() / "copies" / name));
    const key_answer bmp = cache.content_key(file_at(dir.path() / fmt::format("p{}.bmp", i)).value());
    EXPECT_EQ(bmp.key, originals[static_cast<std::size_t>(i)]) << name;
  }
  EXPECT_EQ(pictures.add(originals[5]), 5u) << "the cache numbers pictures in the store it is given";
}

}  // namespace
}  // namespace veskador::testing
