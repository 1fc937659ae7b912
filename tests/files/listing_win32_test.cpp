// SPDX-License-Identifier: MIT
// What the Windows listing makes of each entry's attributes: folders,
// files, and files whose data are only in the cloud. Wine keeps none of the
// cloud attributes that SetFileAttributesW is given (it stores the DOS
// attributes alone), so the attributes a real cloud placeholder carries are
// handed to the code that reads a listing's entries, and the real listing
// is held to a plain file and to a folder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    const folder_entry entry = entry_of(L"相册.jpg", c.attributes);
    EXPECT_EQ(entry.name, L"相册.jpg");
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.cloud_only, c.cloud_only);
  }
  // MinGW-w64's headers name only the last of the three.
  static_assert(attribute_offline == FILE_ATTRIBUTE_OFFLINE);
}

// A block of a listing as the system fills it: each record's fixed part,
// its name, padded to 8 bytes; the last record has no next one.
template <typename Record>
std::vector<std::byte> listing_block(const std::vector<std::pair<std::wstring, DWORD>>& records) {
  constexpr std::size_t fixed = offsetof(Record, FileName);
  std::vector<std::byte> block;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [name, attributes] = records[i];
    const std::size_t at = block.size(), size = (fixed + name.size() * sizeof(wchar_t) + 7) / 8 * 8;
    Record record{};
    record.NextEntryOffset = i + 1 < records.size() ? static_cast<DWORD>(size) : 0;
    record.FileAttributes = attributes;
    record.FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    block.resize(at + size);
    std::memcpy(block.data() + at, &record, fixed);
    std::memcpy(block.data() + at + fixed, name.data(), name.size() * sizeof(wchar_t));
  }
  return block;
}

// Both kinds of records a listing may come in: with file ids, and without
// (from file systems that give no file ids).
template <typename Record>
void blocks_are_read_within_their_bounds() {
  const std::vector<std::pair<std::wstring, DWORD>> records = {{L".", FILE_ATTRIBUTE_DIRECTORY},
                                                               {L"相册.jpg", FILE_ATTRIBUTE_ARCHIVE},
                                                               {L"..", FILE_ATTRIBUTE_DIRECTORY},
                                                               {L"sub", FILE_ATTRIBUTE_DIRECTORY}};
  const std::size_t second = (offsetof(Record, FileName) + 2 + 7) / 8 * 8;  // where 相册.jpg starts
  auto set = [](std::vector<std::byte>& block, std::size_t at, std::size_t field, DWORD value) {
    std::memcpy(block.data() + at + field, &value, sizeof value);
  };
  constexpr std::size_t next = offsetof(Record, NextEntryOffset);
  constexpr std::size_t length = offsetof(Record, FileNameLength);
  const struct {
    const char* what;
    std::function<void(std::vector<std::byte>&)> damage;
    bool whole;
    std::size_t entries;  // read before it stopped
  } cases[] = {
      {"as the system fills it", [](std::vector<std::byte>&) {}, true, 2},
      {"a block bigger than its records", [](std::vector<std::byte>& b) { b.resize(b.size() + 4096); }, true, 2},
      {"the next record past the end",
       [&](std::vector<std::byte>& b) { set(b, second, next, static_cast<DWORD>(b.size())); }, false, 1},
      {"the next record inside this one", [&](std::vector<std::byte>& b) { set(b, second, next, 8); }, false, 1},
      {"a name past the end", [&](std::vector<std::byte>& b) { set(b, second, length, 0xFFFFFFFE); }, false, 0},
      {"a name of an odd length", [&](std::vector<std::byte>& b) { set(b, second, length, 5); }, false, 0},
      {"an empty name", [&](std::vector<std::byte>& b) { set(b, second, length, 0); }, false, 0},
      {"the last record cut short", [](std::vector<std::byte>& b) { b.resize(b.size() - 8); }, false, 1},
      {"no record", [](std::vector<std::byte>& b) { b.clear(); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> block = listing_block<Record>(records);
    c.damage(block);
    std::vector<folder_entry> entries;
    EXPECT_EQ(add_listed<Record>(block, entries), c.whole);
    ASSERT_EQ(entries.size(), c.entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, i == 0 ? L"相册.jpg" : L"sub");
      EXPECT_EQ(entries[i].kind, i == 0 ? entry_kind::file : entry_kind::folder);
    }
  }
}

TEST(Listing, BlocksAreReadWithinTheirBounds) {
  {
    SCOPED_TRACE("FILE_ID_BOTH_DIR_INFO");
    blocks_are_read_within_their_bounds<FILE_ID_BOTH_DIR_INFO>();
  }
  {
    SCOPED_TRACE("FILE_FULL_DIR_INFO");
    blocks_are_read_within_their_bounds<FILE_FULL_DIR_INFO>();
  }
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
