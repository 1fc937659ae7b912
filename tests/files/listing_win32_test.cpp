// SPDX-License-Identifier: MIT
// What the Windows listing makes of each entry's attributes: folders,
// files, and files whose data are only in the cloud. Wine keeps none of the
// cloud attributes that SetFileAttributesW is given (it stores the DOS
// attributes alone), so the attributes a real cloud placeholder carries are
// handed to the code that reads a listing's entries, and the real listing
// is held to a plain file and to a folder.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/cloud_files.hpp"
#include "files/listing_win32.hpp"
#include "files/open_folder.hpp"
#include "temp_dir.hpp"

namespace veskador {
namespace {

TEST(Listing, CloudAttributesMarkFilesNotFolders) {
  const struct {
    DWORD attributes;
    entry_kind kind;
    bool cloud_only;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, entry_kind::file, false},
      {FILE_ATTRIBUTE_NORMAL, entry_kind::file, false},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SPARSE_FILE, entry_kind::file, false},
      // OneDrive's files "available when online": a placeholder whose data a
      // read fetches (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS), a reparse point,
      // sparse; then one an open fetches (FILE_ATTRIBUTE_RECALL_ON_OPEN), and
      // an offline file.
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_REPARSE_POINT | 0x00400000,
       entry_kind::file, true},
      {FILE_ATTRIBUTE_ARCHIVE | 0x00040000, entry_kind::file, true},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_OFFLINE, entry_kind::file, true},
      // A cloud folder is listed as any: listing it fetches no file.
      {FILE_ATTRIBUTE_DIRECTORY | 0x00400000 | 0x00040000 | FILE_ATTRIBUTE_OFFLINE, entry_kind::folder, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, entry_kind::folder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.attributes);
    WIN32_FIND_DATAW found{};
    found.dwFileAttributes = c.attributes;
    std::wcscpy(found.cFileName, L"相册.jpg");
    const folder_entry entry = entry_of(found);
    EXPECT_EQ(entry.name, L"相册.jpg");
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.cloud_only, c.cloud_only);
  }
  // MinGW-w64's headers name only the last of the three.
  static_assert(attribute_offline == FILE_ATTRIBUTE_OFFLINE);
}

TEST(Listing, LocalFilesAreNotCloudOnly) {
  expose_cloud_placeholders();  // where the system has no such call, nothing
  const testing::temp_dir dir;
  std::filesystem::create_directory(dir.path() / L"文件夹");
  const std::filesystem::path file = dir.path() / L"photo.jpg";
  {
    std::ofstream(file) << "x";
  }
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const folder_ptr folder = open_folder::open_top(dir.path());
  ASSERT_TRUE(folder);
  const auto entries = folder->list();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  for (const folder_entry& entry : *entries) {
    EXPECT_FALSE(entry.cloud_only);
    EXPECT_EQ(entry.kind, entry.name == L"photo.jpg" ? entry_kind::file : entry_kind::folder);
  }
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace veskador
