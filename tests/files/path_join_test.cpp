// SPDX-License-Identifier: MIT
// How child paths are spelled, under both platforms' rules.
#include <gtest/gtest.h>

#include <string>

#include "files/path_join.hpp"

namespace veskador {
namespace {

// Under Windows rules a parent ending in either slash gets no second one, and the slash stays as
// written. A bare "D:" gets none either: "D:a.png" is relative to that drive's current folder,
// while "D:\a.png" would name its root.
TEST(PathJoin, OneSeparatorBetweenFolderAndName) {
  const struct {
    path_rules rules;
    std::string parent, want;
  } cases[] = {
      {path_rules::posix, "/photos", "/photos/a.png"},
      {path_rules::posix, "/photos/", "/photos/a.png"},
      {path_rules::posix, "/", "/a.png"},
      {path_rules::posix, "photos", "photos/a.png"},
      {path_rules::posix, "C:", "C:/a.png"},    // a colon means nothing here
      {path_rules::posix, "x\\", "x\\/a.png"},  // nor does a backslash
      {path_rules::windows, "D:\\相册", "D:\\相册\\a.png"},
      {path_rules::windows, "D:\\相册\\", "D:\\相册\\a.png"},
      {path_rules::windows, "D:\\相册/", "D:\\相册/a.png"},
      {path_rules::windows, "D:", "D:a.png"},
      {path_rules::windows, "D:\\", "D:\\a.png"},
      {path_rules::windows, "\\\\server\\share", "\\\\server\\share\\a.png"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the printed parent tells which row
    // failed.
    EXPECT_EQ(join_path<char>(c.parent, "a.png", c.rules), c.want) << c.parent;
  }
}

TEST(PathJoin, WorksOnWideStrings) {
  // The drive rule must hold for wchar_t too: no separator after the colon.
  EXPECT_EQ(join_path<wchar_t>(L"D:", L"图片.jpg", path_rules::windows), L"D:图片.jpg");
  EXPECT_EQ(join_path<wchar_t>(L"D:\\相册", L"图片.jpg", path_rules::windows), L"D:\\相册\\图片.jpg");
}

}  // namespace
}  // namespace veskador
