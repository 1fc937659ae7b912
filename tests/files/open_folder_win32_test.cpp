// SPDX-License-Identifier: MIT
// A folder held open while it is renamed and its name given to a link to a
// folder elsewhere that holds files of the same names: everything done
// through the held folder, and through a walk that holds it, acts on the
// folder that was opened or fails, and nothing elsewhere changes. Under
// Wine the link is a Unix one, made by a Unix shell that Wine starts; Wine
// shows it as a plain folder, so refusing a link at the moment it is
// entered (the reparse attribute of the opened handle) is not shown here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "files/file_system.hpp"
#include "files/nt_files_win32.hpp"
#include "files/open_folder.hpp"
#include "key/byte_copy_cache.hpp"
#include "scan/scan.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The whole content of `name` in `folder`, read through it; nothing when it
// cannot be opened.
std::optional<bytes> read_through(const open_folder& folder, const entry_name& name) {
  input_file file;
  if (!folder.open_file(name, entry_kind::file, file).is_ok()) return std::nullopt;
  bytes all;
  std::array<std::uint8_t, 4096> buffer;
  std::size_t got = 0;
  while (file.read_at(all.size(), buffer, got).is_ok() && got > 0)
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  return all;
}

std::set<entry_name> names_in(const open_folder& folder) {
  std::set<entry_name> names;
  if (const auto entries = folder.list()) {
    for (const folder_entry& entry : *entries) names.insert(entry.name);
  }
  return names;
}

// The Unix path of `path`, as Wine's wine_get_unix_file_name gives it;
// empty where the program does not run under Wine.
std::string unix_path(const fs::path& path) {
  using to_unix = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto convert =
      reinterpret_cast<to_unix>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* got = convert(path.c_str());
  if (got == nullptr) return {};
  std::string out(got);
  HeapFree(GetProcessHeap(), 0, got);
  return out;
}

// Starts the Unix shell of the system Wine runs on with `script` (Wine
// starts a Unix program named by its Z: path, and cannot wait for it), its
// standard streams on NUL, and waits until the script has made the file
// `done`, which must be its last step. False when it could not be started
// or never made it.
bool run_unix_shell(const std::string& script, const fs::path& done) {
  std::wstring command = L"/bin/sh -c \"" + fs::path(script).wstring() + L"\"";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE made = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, 0, nullptr);
  if (made == INVALID_HANDLE_VALUE) return false;
  const owned_handle nul(made);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    return false;
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  // Waited for, not timed: the bound only keeps a shell that never ran from
  // hanging the test.
  const ULONGLONG start = GetTickCount64();
  while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() - start > 120'000) return false;
    Sleep(5);
  }
  return true;
}

// Renames `folder` to `aside` and gives its name to a link to `target`:
// under Wine through a Unix shell, elsewhere with CreateSymbolicLinkW.
// False when no link could be made.
bool swap_for_link(const fs::path& folder, const fs::path& aside, const fs::path& target) {
  const std::string from = unix_path(folder);
  if (from.empty()) {
    return MoveFileExW(folder.c_str(), aside.c_str(), 0) &&
           CreateSymbolicLinkW(folder.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  const fs::path done = folder.parent_path() / L"swapped";
  return run_unix_shell("mv '" + from + "' '" + unix_path(aside) + "' && ln -s '" + unix_path(target) + "' '" + from +
                            "' && : > '" + unix_path(done) + "'",
                        done);
}

// Removes the link `link` (a Unix one under Wine, which std::filesystem
// there takes for a folder).
void remove_link(const fs::path& link) {
  const std::string path = unix_path(link);
  if (path.empty()) {
    RemoveDirectoryW(link.c_str());
    return;
  }
  const fs::path done = link.parent_path() / L"unlinked";
  run_unix_shell("rm '" + path + "' && : > '" + unix_path(done) + "'", done);
}

// A tree `top` with a folder `sub`, and beside it `outside` with files of
// the same names (and one more), different content.
class SwappedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [folder, what] : {std::pair{sub(), "inside"}, std::pair{outside(), "outside"}}) {
      fs::create_directories(folder / L"deeper");
      for (const char* name : {"keep.jpg", "del.jpg", "deeper/x.jpg"})
        write_file(folder / name, text(std::string(what) + " " + name));
    }
    write_file(outside() / "only-outside.jpg", text("outside only"));
  }
  void TearDown() override {
    if (swapped_) remove_link(sub());
  }

  fs::path top() const { return dir_.path() / L"top"; }
  fs::path sub() const { return top() / L"sub"; }
  fs::path aside() const { return top() / L"sub-old"; }
  fs::path outside() const { return dir_.path() / L"outside"; }

  // Every file below `outside`, with its content.
  std::vector<std::pair<fs::path, bytes>> outside_now() const {
    std::vector<std::pair<fs::path, bytes>> files;
    for (const auto& entry : fs::recursive_directory_iterator(outside()))
      if (entry.is_regular_file()) files.emplace_back(entry.path(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
  }

  void swap() {
    ASSERT_TRUE(swap_for_link(sub(), aside(), outside()));
    swapped_ = true;
    // The folder's path leads elsewhere now.
    ASSERT_EQ(read_file(sub() / "keep.jpg"), text("outside keep.jpg"));
  }

  temp_dir dir_;
  bool swapped_ = false;
};

TEST_F(SwappedFolder, EverythingThroughTheHeldFolderActsOnTheFolderOpened) {
  const folder_ptr held = open_folder::open_top(sub());
  ASSERT_TRUE(held);
  const folder_ptr outside_folder = open_folder::open_top(outside());
  ASSERT_TRUE(outside_folder);
  const std::optional<file_identity> keep = held->identity_of(L"keep.jpg"), del = held->identity_of(L"del.jpg"),
                                     outside_del = outside_folder->identity_of(L"del.jpg");
  ASSERT_TRUE(keep && del && outside_del);
  const auto before = outside_now();

  swap();

  const struct {
    const char* what;
    std::function<void()> check;
  } operations[] = {
      {"listed", [&] { EXPECT_EQ(names_in(*held), (std::set<entry_name>{L"keep.jpg", L"del.jpg", L"deeper"})); }},
      {"read", [&] { EXPECT_EQ(read_through(*held, L"keep.jpg"), text("inside keep.jpg")); }},
      {"identity", [&] { EXPECT_EQ(held->identity_of(L"keep.jpg"), keep); }},
      {"a missing name stays missing", [&] { EXPECT_FALSE(held->identity_of(L"only-outside.jpg")); }},
      {"subfolder entered",
       [&] {
         const folder_ptr deeper = held->open_subfolder(L"deeper");
         ASSERT_TRUE(deeper);
         EXPECT_EQ(read_through(*deeper, L"x.jpg"), text("inside deeper/x.jpg"));
       }},
      {"not removed as the file of the same name elsewhere",
       [&] { EXPECT_EQ(held->remove_file(L"del.jpg", *outside_del), removal_result::changed); }},
      // Windows removes the file the handle holds; Wine removes it by its
      // path, which leads elsewhere now, and so refuses.
      {"removed as itself, or refused",
       [&] {
         const removal_result done = held->remove_file(L"del.jpg", *del);
         EXPECT_NE(done, removal_result::changed);
         EXPECT_EQ(fs::exists(aside() / "del.jpg"), done == removal_result::refused);
         EXPECT_EQ(held->identity_of(L"del.jpg"), done == removal_result::refused ? del : std::nullopt);
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.what);
    operation.check();
  }
  EXPECT_TRUE(fs::exists(aside() / "keep.jpg"));
  EXPECT_EQ(outside_now(), before);
}

// The scan holds `sub` open once it has listed it; then `sub` is swapped.
// Its copy of the picture is the one deleted, the copy elsewhere stays.
TEST_F(SwappedFolder, AScanDeletesNothingElsewhere) {
  const bytes picture = encode_jpeg(make_picture(24, 16, pixel_format::rgb, 8, 1), 90);
  write_file(top() / "a.jpg", picture);
  for (const fs::path& folder : {sub(), outside()}) write_file(folder / "copy.jpg", picture);
  const auto before = outside_now();

  struct swapping_file_system : system_file_system {
    std::function<void(const fs::path&)> after_listing;
    std::optional<std::vector<folder_entry>> list_folder(const open_folder& folder) override {
      auto listing = system_file_system::list_folder(folder);
      after_listing(folder.path());
      return listing;
    }
  } files;
  files.after_listing = [&](const fs::path& folder) {
    if (folder == sub()) swap();
  };
  byte_copy_cache keys;
  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  scan_totals totals;
  {
    console out(lines, false);
    totals = scan_folder(top(), files, keys, out, 1);
  }
  std::fclose(lines);

  ASSERT_TRUE(swapped_);
  // Deleted where it was (Windows), or refused (Wine, as above).
  EXPECT_EQ(totals.del_count + totals.del_fail_count, 1u);
  EXPECT_EQ(fs::exists(aside() / "copy.jpg"), totals.del_fail_count == 1);
  EXPECT_TRUE(fs::exists(top() / "a.jpg"));
  EXPECT_EQ(outside_now(), before);
}

// Each open folder holds a handle. Windows' limit on them is far off (it
// has no descriptor limit as POSIX has), so the walk's twin of the POSIX
// descriptor-limit case is the bound itself: the folders held at once are
// the walk's levels and the folders of the files queued for keys, however
// many folders the tree has; none is left once the scan is over.
TEST(HeldFolders, AreTheWalksLevelsAndTheFoldersOfQueuedFiles) {
  const temp_dir dir;
  // More folders of files than files are queued (64 a worker).
  constexpr int folders = 60, depth = 3;  // below the top
  constexpr std::size_t queued = 64;
  for (int i = 0; i < folders; ++i) {
    fs::path folder = dir.path() / fmt::format("f{:02}", i);
    for (int level = 0; level < depth; ++level, folder /= "d") {
      fs::create_directories(folder);
      write_file(folder / "note.txt", text(folder.string()));
    }
  }
  struct counting_file_system : system_file_system {
    std::vector<std::weak_ptr<const open_folder>> opened;
    std::size_t most_held = 0;
    std::size_t held() const {
      return std::count_if(opened.begin(), opened.end(), [](const auto& f) { return !f.expired(); });
    }
    folder_ptr open_top(const fs::path& path) override { return counted(system_file_system::open_top(path)); }
    folder_ptr open_subfolder(const open_folder& folder, const entry_name& name) override {
      return counted(system_file_system::open_subfolder(folder, name));
    }
    std::optional<std::vector<folder_entry>> list_folder(const open_folder& folder) override {
      most_held = std::max(most_held, held());
      return system_file_system::list_folder(folder);
    }
    folder_ptr counted(folder_ptr folder) {
      if (folder) opened.push_back(folder);
      return folder;
    }
  } files;
  byte_copy_cache keys;
  constexpr unsigned workers = 1;
  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  scan_totals totals;
  {
    console out(lines, false);
    totals = scan_folder(dir.path(), files, keys, out, workers);
  }
  std::fclose(lines);

  EXPECT_EQ(totals.file_count, std::uint64_t{folders * depth});
  EXPECT_EQ(files.opened.size(), std::size_t{folders * depth + 1});
  // The top and its levels, the queued files' folders and the one decided.
  EXPECT_LE(files.most_held, 1 + depth + queued * workers + 1);
  EXPECT_GT(files.opened.size(), 2 * (1 + depth + queued * workers + 1));
  EXPECT_EQ(files.held(), 0u);
}

}  // namespace
}  // namespace veskador::testing
