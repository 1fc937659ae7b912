// SPDX-License-Identifier: MIT
// The scan's decisions: walk order, which copy remains, and every way a
// deletion could cost a picture.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "encoders.hpp"
#include "key/byte_copy_cache.hpp"
#include "scan/scan.hpp"
#include "support/io_wait.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// The real file system, with hooks to stage what real folders cannot do on
// cue. For folders on local disk they run on the deciding thread, in walk
// order; with `share` set, every folder counts as one on a share, and they
// also run on the scan's other threads (listings ahead, removals).
class staged_file_system : public system_file_system {
 public:
  bool share = false;
  std::set<fs::path> shares;  // folders on a share even without `share`
  std::set<fs::path> refuse_removal;
  std::set<fs::path> cloud_only;  // files their listings mark as only in the cloud
  // After a folder has been listed, before anything in it is decided.
  std::function<void(const fs::path&)> after_listing;
  // Before the identity of a path is looked up for a decision.
  std::function<void(const fs::path&)> before_identity;

  // Hooks and refusals name files and folders by their paths as shown.
  std::optional<std::vector<folder_entry>> list_folder(const open_folder& folder) override {
    auto listing = system_file_system::list_folder(folder);
    if (listing) {
      for (folder_entry& entry : *listing) entry.cloud_only = cloud_only.count(folder.child_path(entry.name)) != 0;
    }
    if (after_listing) after_listing(folder.path());
    return listing;
  }
  std::optional<file_identity> identity_by_path(const fs::path& path) override {
    if (before_identity) before_identity(path);
    return system_file_system::identity_by_path(path);
  }
  // The removal looks the file's identity up before it removes the file.
  removal_result remove_file(const file_ref& file, const file_identity& expected) override {
    if (before_identity) before_identity(file.path());
    if (refuse_removal.count(file.path())) {
      return file.folder->identity_of(file.name) == expected ? removal_result::refused : removal_result::changed;
    }
    return system_file_system::remove_file(file, expected);
  }
  bool on_share(const open_folder& folder) override { return share || shares.count(folder.path()) != 0; }
};

// The real keys, altered by `forge` before the scan sees them. Keys are
// taken on worker threads and ahead of the decisions for earlier files, so
// `forge` must be safe to call at once and must not assume when it runs.
class forged_keys : public key_provider {
 public:
  std::function<void(const fs::path&, key_answer&)> forge;

  key_answer content_key(const file_ref& file) override {
    key_answer answer = real.content_key(file);
    forge(file.path(), answer);
    return answer;
  }

  byte_copy_cache real;
};

struct scan_result {
  scan_totals totals;
  std::vector<std::string> lines;
};

scan_result run_scan(const fs::path& top, file_system& files, key_provider& keys, unsigned workers = 2,
                     unsigned files_in_flight = 0) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  scan_result result;
  {
    console out(memory, false);
    result.totals = scan_folder(top, files, keys, out, workers, files_in_flight);
  }
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.lines.push_back(text.substr(start, end - start));
  return result;
}

// A JPEG of picture number `n`; equal n, equal picture.
bytes photo(unsigned n) { return encode_jpeg(make_picture(24, 16, pixel_format::rgb, 8, n), 90); }

// Each case on local disk and on a share, where the scan's look-ups,
// listings and removals run on threads of their own.
class ScanTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { files_.share = GetParam(); }
  fs::path make(const std::string& relative, const bytes& data) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    write_file(path, data);
    return path;
  }
  fs::path root() const { return dir_.path() / "top"; }
  std::string shown(const std::string& relative) const { return (root() / relative).string(); }
  std::string deleted(const std::string& relative) const { return shown(relative) + "------------------已删除"; }

  scan_result scan(const fs::path& top) { return run_scan(top, files_, keys_, 2, GetParam() ? 16 : 0); }

  temp_dir dir_;
  staged_file_system files_;
  byte_copy_cache keys_;
};

TEST_P(ScanTest, FilesBeforeSubfoldersAndTheFirstCopyRemains) {
  make("a.jpg", photo(1));
  make("sub/deeper/c.jpg", photo(1));
  make("sub/b.jpg", photo(1));
  make("sub/other.jpg", photo(2));
  fs::create_directory_symlink(root() / "sub", root() / "link");
  // The sub folder's two files come in the system's listing order.
  std::vector<std::string> sub_lines;
  for (const auto& entry : fs::directory_iterator(root() / "sub")) {
    const std::string name = "sub/" + entry.path().filename().string();
    if (name == "sub/b.jpg") sub_lines.insert(sub_lines.end(), {shown(name), deleted(name)});
    if (name == "sub/other.jpg") sub_lines.push_back(shown(name));
  }

  const scan_result r = scan(root());

  std::vector<std::string> want = {shown("a.jpg")};
  want.insert(want.end(), sub_lines.begin(), sub_lines.end());
  want.insert(want.end(), {shown("sub/deeper/c.jpg"), deleted("sub/deeper/c.jpg")});
  EXPECT_EQ(r.lines, want);  // nothing behind the link
  EXPECT_EQ(r.totals.file_count, 4u);
  EXPECT_EQ(r.totals.del_count, 2u);
  EXPECT_TRUE(fs::exists(root() / "a.jpg"));
  EXPECT_TRUE(fs::exists(root() / "sub/other.jpg"));
  EXPECT_FALSE(fs::exists(root() / "sub/b.jpg"));
  EXPECT_FALSE(fs::exists(root() / "sub/deeper/c.jpg"));
}

TEST_P(ScanTest, TrailingSeparatorGivesOneSeparatorInLines) {
  make("a.jpg", photo(1));
  const scan_result r = scan(root().string() + "/");
  EXPECT_EQ(r.lines, std::vector<std::string>{shown("a.jpg")});
}

TEST_P(ScanTest, TheSameFileReachedTwiceIsNeverDeleted) {
  // A link in the top folder is met before the picture in a subfolder; a
  // hard link is the same file under a second name.
  make("sub/picture.jpg", photo(1));
  fs::create_symlink(root() / "sub/picture.jpg", root() / "alias.jpg");
  make("sub/deeper/original.jpg", photo(2));
  fs::create_hard_link(root() / "sub/deeper/original.jpg", root() / "sub/hard.jpg");

  const scan_result r = scan(root());

  EXPECT_EQ(r.totals.del_count, 0u);
  for (const char* name : {"alias.jpg", "sub/picture.jpg", "sub/hard.jpg", "sub/deeper/original.jpg"})
    EXPECT_TRUE(fs::exists(root() / name)) << name;
}

TEST_P(ScanTest, ACopyThatIsNoLongerThereIsReplacedNotLost) {
  make("a.jpg", photo(1));
  make("sub/b.jpg", photo(1));
  make("sub/deeper/c.jpg", photo(1));
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"removed", [&] { fs::remove(root() / "a.jpg"); }},
      {"rewritten", [&] { write_file(root() / "a.jpg", photo(3)); }},
  };
  for (const auto& c : cases) {
    make("a.jpg", photo(1));
    make("sub/b.jpg", photo(1));
    make("sub/deeper/c.jpg", photo(1));
    // Just before the scan looks at a.jpg again, on meeting b.jpg (on a
    // share perhaps on meeting c.jpg first, which is then decided again);
    // every later look-up waits for the change.
    std::once_flag once;
    bool changed = false;
    files_.before_identity = [&](const fs::path& file) {
      if (file != root() / "a.jpg") return;
      std::call_once(once, [&] {
        changed = true;
        c.change();
      });
    };
    const scan_result r = scan(root());
    files_.before_identity = nullptr;
    EXPECT_TRUE(changed) << c.what;
    // b.jpg takes a.jpg's place; c.jpg is then b.jpg's duplicate.
    EXPECT_TRUE(fs::exists(root() / "sub/b.jpg")) << c.what;
    EXPECT_FALSE(fs::exists(root() / "sub/deeper/c.jpg")) << c.what;
    EXPECT_EQ(r.totals.del_count, 1u) << c.what;
  }
}

TEST_P(ScanTest, ARefusedRemovalKeepsTheFileAndTheScanGoesOn) {
  make("a.jpg", photo(1));
  make("sub/b.jpg", photo(1));
  make("sub/deeper/c.jpg", photo(1));
  files_.refuse_removal.insert(root() / "sub/b.jpg");

  const scan_result r = scan(root());

  EXPECT_EQ(r.lines, (std::vector<std::string>{shown("a.jpg"), shown("sub/b.jpg"),
                                               shown("sub/b.jpg") + "------------------删除失败",
                                               shown("sub/deeper/c.jpg"), deleted("sub/deeper/c.jpg")}));
  EXPECT_EQ(r.totals.del_fail_count, 1u);
  EXPECT_EQ(r.totals.del_count, 1u);
  EXPECT_TRUE(fs::exists(root() / "sub/b.jpg"));
}

// Files their listings mark as only in the cloud, before and after local
// copies of the same picture, and one that is no picture: never read, never
// looked up, never removed, never the copy that remains; each shown with
// its line, and the local copies decided among themselves.
TEST_P(ScanTest, FilesOnlyInTheCloudAreNeverOpened) {
  files_.cloud_only = {make("a-cloud.jpg", photo(1)), make("sub/deeper/more/b-cloud.jpg", photo(1)),
                       make("sub/deeper/more/notes.txt", bytes{'h', 'i'})};
  make("sub/local.jpg", photo(1));
  make("sub/deeper/copy.jpg", photo(1));
  std::mutex mutex;
  std::set<fs::path> read, looked_up;
  forged_keys keys;
  keys.forge = [&](const fs::path& path, key_answer&) {
    const std::lock_guard lock(mutex);
    read.insert(path);
  };
  files_.before_identity = [&](const fs::path& path) {
    const std::lock_guard lock(mutex);
    looked_up.insert(path);
  };

  const scan_result r = run_scan(root(), files_, keys, 2, GetParam() ? 16 : 0);

  const std::string cloud = "------------------仅在云端";
  std::vector<std::string> more;  // that folder's two files, in listing order
  for (const auto& entry : fs::directory_iterator(root() / "sub/deeper/more")) {
    const std::string name = "sub/deeper/more/" + entry.path().filename().string();
    more.insert(more.end(), {shown(name), shown(name) + cloud});
  }
  std::vector<std::string> want = {shown("a-cloud.jpg"), shown("a-cloud.jpg") + cloud, shown("sub/local.jpg"),
                                   shown("sub/deeper/copy.jpg"), deleted("sub/deeper/copy.jpg")};
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(r.lines, want);
  EXPECT_EQ(r.totals.file_count, 5u);
  EXPECT_EQ(r.totals.cloud_count, 3u);
  EXPECT_EQ(r.totals.del_count, 1u);
  EXPECT_EQ(r.totals.pass_count, 0u);
  for (const fs::path& path : files_.cloud_only) {
    EXPECT_EQ(read.count(path), 0u) << path;
    EXPECT_EQ(looked_up.count(path), 0u) << path;
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_EQ(read.size(), 2u);
  EXPECT_TRUE(fs::exists(root() / "sub/local.jpg"));
}

TEST_P(ScanTest, UnreadableAndNonImageFilesRemainAndAreCounted) {
  const bytes good = photo(1);
  make("sub/damaged.jpg", bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
  make("notes.txt", bytes{'h', 'i'});
  make("sub/deeper/empty.png", {});

  const scan_result r = scan(root());

  EXPECT_EQ(r.totals.file_count, 3u);
  EXPECT_EQ(r.totals.pass_count, 2u);
  EXPECT_EQ(r.totals.fail_count, 1u);
  EXPECT_EQ(r.lines[2], shown("sub/damaged.jpg") + "------------------读取失败");
  EXPECT_TRUE(fs::exists(root() / "sub/damaged.jpg"));
}

TEST_P(ScanTest, OnlyAFullKeyMatchDeletes) {
  // Forged answers: b.jpg's samples differ, c.jpg shares the samples'
  // digest but differs in its layout only, d.jpg in nothing (the control).
  make("a.jpg", photo(1));
  make("sub/b.jpg", photo(2));
  make("sub/deeper/c.jpg", photo(3));
  make("sub/deeper/more/d.jpg", photo(4));
  // Taken before the scan: keys may be asked for in any order.
  forged_keys keys;
  image_key first = keys.real.content_key(file_at(root() / "a.jpg").value()).key;
  keys.forge = [&](const fs::path& file, key_answer& answer) {
    if (file.filename() == "c.jpg") {
      answer.key.samples = first.samples;
      answer.key.layout[0] = static_cast<std::uint8_t>(first.layout[0] ^ 1);
    }
    if (file.filename() == "d.jpg") answer.key = first;
  };
  const scan_result r = run_scan(root(), files_, keys, 2, GetParam() ? 16 : 0);
  EXPECT_EQ(r.totals.del_count, 1u);
  EXPECT_TRUE(fs::exists(root() / "sub/b.jpg"));
  EXPECT_TRUE(fs::exists(root() / "sub/deeper/c.jpg"));
  EXPECT_FALSE(fs::exists(root() / "sub/deeper/more/d.jpg"));
}

TEST_P(ScanTest, AFolderThatCannotBeListedContributesNothing) {
  make("a.jpg", photo(1));
  make("gone/b.jpg", photo(2));
  files_.after_listing = [&](const fs::path& folder) {
    if (folder == root()) fs::remove_all(root() / "gone");
  };
  const scan_result r = scan(root());
  EXPECT_EQ(r.lines, std::vector<std::string>{shown("a.jpg")});

  EXPECT_EQ(scan(root() / "a.jpg").totals.file_count, 0u);  // a file, not a folder
  EXPECT_EQ(scan(root() / "missing").totals.file_count, 0u);
}

// Each folder the walk is in holds a descriptor. Past the limit on open
// descriptors, deeper folders cannot be opened: like any folder that cannot
// be opened they contribute nothing, and the scan still ends with one copy
// of the picture and every copy it did not reach.
TEST_P(ScanTest, FoldersPastTheDescriptorLimitContributeNothing) {
  make("a.jpg", photo(1));
  std::string relative;
  constexpr int levels = 64;
  for (int level = 0; level < levels; ++level) {
    relative += "d/";
    make(relative + "copy.jpg", photo(1));
  }
  const auto open_now = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(open_now) + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const scan_result r = scan(root());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_GT(r.totals.file_count, 4u);
  EXPECT_LT(r.totals.file_count, std::uint64_t{levels});  // the deepest folders were not reached
  // Each copy reached is deleted, or kept as one that could not be read.
  EXPECT_EQ(r.totals.del_count + r.totals.fail_count + 1, r.totals.file_count);
  EXPECT_TRUE(fs::exists(root() / "a.jpg"));
  std::uint64_t remaining = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) remaining += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(remaining, levels + 1 - r.totals.del_count);
}

// Files and folders that vanish or change between the walk's listing, the
// key and the decision: each file ends up kept, deleted or reported, the
// scan goes on, and one copy of the picture always remains.
TEST_P(ScanTest, ChangesBetweenListingKeyAndDecisionCostNoPicture) {
  const fs::path a = root() / "a.jpg", b = root() / "sub/b.jpg", c = root() / "sub/deeper/c.jpg",
                 d = root() / "side/d.jpg";
  const bytes other = encode_png(make_picture(30, 20, pixel_format::rgb, 8, 7));  // not photo(1)'s size
  struct outcome {
    std::uint64_t visited, deleted, failed;
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> after_listing, before_identity;
    outcome want;
    std::vector<fs::path> kept;  // besides a copy of the picture
  } cases[] = {
      {"a file removed after its folder was listed",
       [&](const fs::path& folder) {
         if (folder == root() / "sub") fs::remove(b);
       },
       nullptr,
       {4, 2, 1},
       {}},
      {"a folder replaced by a link back to the top after its parent was listed",
       [&](const fs::path& folder) {
         if (folder != root()) return;
         fs::remove_all(root() / "sub");
         fs::create_directory_symlink(root(), root() / "sub");
       },
       nullptr,
       {2, 1, 0},
       {}},
      {"the remaining copy removed before a later copy is decided",
       nullptr,
       [&](const fs::path& path) {
         if (path == a) fs::remove(a);
       },
       {4, 2, 0},
       {}},
      {"the remaining copy rewritten before a later copy is decided",
       nullptr,
       [&](const fs::path& path) {
         if (path == a && fs::file_size(a) != other.size()) write_file(a, other);
       },
       {4, 2, 0},
       {a}},
      {"a later copy rewritten after its key was taken",
       nullptr,
       [&](const fs::path& path) {
         if (path == b) write_file(b, other);
       },
       {4, 2, 1},
       {a, b}},
      {"a later copy replaced by a link to the remaining copy",
       nullptr,
       [&](const fs::path& path) {
         if (path == b && !fs::is_symlink(b)) {
           fs::remove(b);
           fs::create_symlink(a, b);
         }
       },
       {4, 2, 1},
       {a, b}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root());
    for (const fs::path& path : {a, b, c, d}) make(fs::relative(path, root()).string(), photo(1));
    files_.after_listing = row.after_listing;
    files_.before_identity = row.before_identity;

    const scan_result r = scan(root());

    EXPECT_EQ(r.totals.file_count, row.want.visited);
    EXPECT_EQ(r.totals.del_count, row.want.deleted);
    EXPECT_EQ(r.totals.fail_count, row.want.failed);
    EXPECT_EQ(r.totals.del_fail_count, 0u);
    for (const fs::path& path : row.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    // One copy of the picture remains, whoever holds it.
    int copies = 0;
    for (const fs::path& path : {a, b, c, d}) {
      if (fs::is_regular_file(fs::symlink_status(path)) && read_file(path) == photo(1)) ++copies;
    }
    EXPECT_EQ(copies, 1);
    // Every visited file has its line; every outcome line follows its own.
    std::size_t paths = 0;
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
      if (!r.lines[i].ends_with("------------------已删除") && !r.lines[i].ends_with("------------------读取失败")) {
        ++paths;
        continue;
      }
      ASSERT_GT(i, 0u);
      EXPECT_TRUE(r.lines[i].starts_with(r.lines[i - 1])) << r.lines[i];
    }
    EXPECT_EQ(paths, row.want.visited);
  }
  files_.after_listing = nullptr;
  files_.before_identity = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Where, ScanTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Share" : "LocalDisk"; });

// Everything below `top` as relative names, links marked, sorted.
std::vector<std::string> tree_listing(const fs::path& top) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    names.push_back(fs::relative(entry.path(), top).string() + (entry.is_symlink() ? " (link)" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanWorkers, OneWorkerAndManyGiveTheSameScan) {
  // A tree of many small files in which the order of decisions matters:
  // byte copies, re-encodings of the same samples, damaged and non-picture
  // files, hard and symbolic links, and copies in later folders.
  temp_dir dir;
  const fs::path original = dir.path() / "original";
  for (unsigned i = 0; i < 240; ++i) {
    fs::path folder = original / fmt::format("f{}", i % 7);
    if (i % 3 == 0) folder /= "deep";
    fs::create_directories(folder);
    const std::string name = fmt::format("p{}", i);
    const picture pic = make_picture(16 + i % 37 % 5, 12, pixel_format::rgb, 8, i % 37);
    switch (i % 6) {
      case 0:
        write_file(folder / (name + ".png"), encode_png(pic));
        break;
      case 1:
        write_file(folder / (name + ".bmp"), encode_bmp(pic));
        break;
      case 2:
        write_file(folder / (name + ".jpg"), encode_jpeg(pic, 80));
        break;
      case 3:
        write_file(folder / (name + ".tif"), encode_tiff({pic}));
        break;
      case 4: {
        bytes damaged = encode_png(pic);
        damaged.resize(damaged.size() / 2);
        write_file(folder / (name + ".png"), damaged);
        break;
      }
      case 5:
        write_file(folder / (name + ".txt"), bytes(i, 'x'));
        break;
    }
  }
  fs::create_hard_link(original / "f0/deep/p0.png", original / "f0/hard.png");
  fs::create_symlink(original / "f1/p1.bmp", original / "a-link.bmp");

  // One worker, eight, and two with many files in flight on a share.
  constexpr int runs = 3;
  std::vector<std::string> lines[runs];
  std::vector<std::string> remaining[runs];
  scan_totals totals[runs];
  const unsigned workers[runs] = {1, 8, 2};
  for (int run = 0; run < runs; ++run) {
    const fs::path top = dir.path() / ("run" + std::to_string(run));
    fs::copy(original, top, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(top / "f0/hard.png");
    fs::create_hard_link(top / "f0/deep/p0.png", top / "f0/hard.png");
    fs::remove(top / "a-link.bmp");
    fs::create_symlink(top / "f1/p1.bmp", top / "a-link.bmp");

    staged_file_system files;
    files.share = run == 2;
    byte_copy_cache keys;
    const scan_result r = run_scan(top, files, keys, workers[run], files.share ? 64 : 0);
    totals[run] = r.totals;
    // Each line with the run's own folder cut off.
    for (const std::string& line : r.lines) {
      lines[run].push_back(line.starts_with(top.string()) ? line.substr(top.string().size()) : line);
    }
    remaining[run] = tree_listing(top);
  }
  EXPECT_GT(totals[0].del_count, 50u);
  EXPECT_GT(totals[0].fail_count, 10u);
  const auto counts = [](const scan_totals& t) {
    return std::vector{t.file_count, t.pass_count, t.del_count, t.fail_count, t.del_fail_count};
  };
  for (int run = 1; run < runs; ++run) {
    EXPECT_EQ(lines[0], lines[run]) << "run " << run;
    EXPECT_EQ(remaining[0], remaining[run]) << "run " << run;
    EXPECT_EQ(counts(totals[0]), counts(totals[run])) << "run " << run;
  }
}

// Calls that stand, once, until `wanted` of them stand at once, as the
// files of a share wait for their round trips together: counted, never
// timed. A wait longer than `patience`, which only a scan that keeps too
// few in flight makes, ends it.
class standing_together {
 public:
  static constexpr std::chrono::minutes patience{2};

  explicit standing_together(unsigned wanted) : wanted_(wanted) {}

  void stand() {
    std::unique_lock lock(mutex_);
    most_ = std::max(most_, ++standing_);
    if (standing_ >= wanted_) met_ = true;
    together_.notify_all();
    if (!together_.wait_for(lock, patience, [&] { return met_; })) met_ = true;
    --standing_;
  }
  // The most that stood at once.
  unsigned most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  const unsigned wanted_;
  std::mutex mutex_;
  std::condition_variable together_;
  unsigned standing_ = 0, most_ = 0;
  bool met_ = false;
};

// The real keys, each file's first standing in an io_wait, as reading a
// file of a share does.
class keys_standing_together : public key_provider {
 public:
  explicit keys_standing_together(unsigned wanted) : together(wanted) {}

  key_answer content_key(const file_ref& file) override {
    {
      const io_wait waiting;
      together.stand();
    }
    return real_.content_key(file);
  }

  standing_together together;

 private:
  byte_copy_cache real_;
};

// On a share, where every operation waits a round trip, the scan keeps many
// files in flight: their keys taken at once, many more than there are
// workers, and the removals of copies in several folders at once. What it
// writes and deletes is what it does on local disk.
TEST(ScanOnAShare, ManyFilesInFlightAndTheSameScan) {
  temp_dir dir;
  const fs::path original = dir.path() / "original";
  // Eight pictures in the first folder; copies of them (byte copies and
  // re-encodings) in seven more, and a text file in each.
  constexpr unsigned pictures = 8, folders = 8;
  for (unsigned f = 0; f < folders; ++f) {
    const fs::path folder = original / fmt::format("album{}", f);
    fs::create_directories(folder);
    write_file(folder / "notes.txt", bytes(40 + f, 'n'));
    for (unsigned i = 0; i < pictures; ++i) {
      const picture pic = make_picture(20 + i, 16, pixel_format::rgb, 8, i);
      if ((f + i) % 2 == 0) {
        write_file(folder / fmt::format("p{}.png", i), encode_png(pic));
      } else {
        write_file(folder / fmt::format("p{}.bmp", i), encode_bmp(pic));
      }
    }
  }
  constexpr unsigned files_in_flight = 64, keys_together = 32, removals_together = 8;

  std::vector<std::string> lines[2];
  std::vector<std::string> remaining[2];
  unsigned most_keys = 0, most_removals = 0;
  for (const bool share : {false, true}) {
    const fs::path top = dir.path() / (share ? "share" : "local");
    fs::copy(original, top, fs::copy_options::recursive);
    staged_file_system files;
    files.share = share;
    keys_standing_together keys(share ? keys_together : 1);
    // The look-ups before each removal.
    standing_together removals(share ? removals_together : 1);
    files.before_identity = [&](const fs::path&) { removals.stand(); };
    const scan_result r = run_scan(top, files, keys, 2, share ? files_in_flight : 0);
    EXPECT_EQ(r.totals.del_count, (folders - 1) * pictures);
    for (const std::string& line : r.lines) lines[share].push_back(line.substr(top.string().size()));
    remaining[share] = tree_listing(top);
    if (share) {
      most_keys = keys.together.most();
      most_removals = removals.most();
    }
  }
  EXPECT_GE(most_keys, keys_together);
  EXPECT_LE(most_keys, files_in_flight);
  EXPECT_GE(most_removals, removals_together);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(remaining[1], remaining[0]);
}

// A copy on local disk decided while a removal of the same picture on a
// share is still in flight waits for that removal's outcome, and the scan
// is that of a tree all on local disk. The removal of another picture's
// copy, met before, stands until the local copy is being removed: until
// then no outcome after it is taken in turn, so the removal of the same
// picture is certainly in flight, its outcome not taken, when the local
// copy is decided.
TEST(ScanOnAShare, ACopyOnLocalDiskAfterOneOnAShare) {
  const picture p = make_picture(20, 16, pixel_format::rgb, 8, 1), q = make_picture(24, 16, pixel_format::rgb, 8, 2);
  const auto make_tree = [&](const fs::path& top) {
    fs::create_directories(top / "share/more/local");
    write_file(top / "a.png", encode_png(p));
    write_file(top / "q.png", encode_png(q));
    write_file(top / "share/d.bmp", encode_bmp(q));
    write_file(top / "share/more/b.bmp", encode_bmp(p));
    write_file(top / "share/more/local/c.png", encode_png(p));
  };
  temp_dir dir;
  std::vector<std::string> lines[2];
  for (const bool partly_shared : {false, true}) {
    const fs::path top = dir.path() / (partly_shared ? "partly" : "local");
    make_tree(top);
    staged_file_system files;
    std::promise<void> c_removed;
    const std::shared_future<void> c_removing = c_removed.get_future().share();
    std::once_flag once;
    if (partly_shared) {
      files.shares = {top / "share", top / "share/more"};
      files.before_identity = [&](const fs::path& path) {
        if (path == top / "q.png") c_removing.wait();  // d's look-up of its remaining copy
        if (path == top / "share/more/local/c.png") std::call_once(once, [&] { c_removed.set_value(); });
      };
    }
    byte_copy_cache keys;
    const scan_result r = run_scan(top, files, keys, 2, 16);
    EXPECT_EQ(r.totals.del_count, 3u);
    for (const std::string& line : r.lines) lines[partly_shared].push_back(line.substr(top.string().size()));
    for (const char* kept : {"a.png", "q.png"}) EXPECT_TRUE(fs::exists(top / kept)) << kept;
    for (const char* gone : {"share/d.bmp", "share/more/b.bmp", "share/more/local/c.png"})
      EXPECT_FALSE(fs::exists(top / gone)) << gone;
  }
  EXPECT_EQ(lines[1], lines[0]);
}

// The lines of folder `folder` of `original` (cut to what follows the
// folder's own path) on a copy of it scanned alone and on a copy of all of
// `original`, where the folders before it are decoded first, with one
// worker and with four, three times each: every run must write the first
// one's lines. Returns those, and the first run's totals, in `totals`.
std::vector<std::string> same_lines_every_run(const fs::path& work, const fs::path& original, const char* folder,
                                              scan_totals& totals) {
  std::vector<std::string> first;
  unsigned run = 0;
  for (const unsigned workers : {1u, 4u}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      for (const bool alone : {true, false}) {
        const fs::path top = work / fmt::format("run{}", run++);
        fs::create_directories(top);
        fs::copy(alone ? original / folder : original, alone ? top / folder : top, fs::copy_options::recursive);
        system_file_system files;
        byte_copy_cache keys;
        const scan_result r = run_scan(alone ? top / folder : top, files, keys, workers);
        std::vector<std::string> lines;
        const std::string prefix = (top / folder).string();
        for (const std::string& line : r.lines) {
          if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
        }
        if (first.empty()) {
          first = lines;
          totals = r.totals;
        }
        EXPECT_EQ(lines, first) << workers << " workers, repeat " << repeat << (alone ? ", alone" : ", among others");
      }
    }
  }
  return first;
}

long unreadable_lines(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.ends_with("读取失败"); });
}

// A raw file's answer follows from its bytes alone, whatever was decoded
// before it: a folder of intact raw files and of damaged ones (their sensor
// data cut, emptied or pointed past the end, each damage twice with only the
// date told apart) gets the same lines alone and after a folder of other
// pictures and raw files, with one worker and with many, run after run; and
// no damaged file is ever a copy.
TEST(ScanWorkers, RawFilesGetTheSameAnswerEveryRun) {
  temp_dir dir;
  const fs::path original = dir.path() / "original";
  const fs::path raws = original / "raws", others = original / "a-others";
  fs::create_directories(raws);
  fs::create_directories(others);
  // One seed a picture.
  const auto mosaic_of = [](unsigned seed) { return raw_mosaic(raw_layout::nef, 80, 32, seed); };
  const std::pair<const char*, raw_layout> layouts[] = {{"tiles.dng", raw_layout::dng_lossless_tiles},
                                                        {"strip.dng", raw_layout::dng_lossless_strip},
                                                        {"shot.rw2", raw_layout::rw2},
                                                        {"shot.nef", raw_layout::nef},
                                                        {"shot.cr2", raw_layout::cr2},
                                                        {"shot.arw", raw_layout::arw}};
  unsigned damaged = 0, seed = 40;
  for (const auto& [name, layout] : layouts) {
    const picture mosaic = mosaic_of(seed++);
    write_file(raws / fmt::format("whole-{}", name), encode_raw(layout, mosaic));
    for (const auto& [how, damage] : raw_damages) {
      for (const char* date : {"2024:05:01 12:00:00", "2024:05:02 12:00:00"}) {
        write_file(raws / fmt::format("{}-{}-{}", how, date[9], name), encode_raw(layout, mosaic, {damage, date}));
        ++damaged;
      }
    }
    // Before them, other sensor data in the same layout, so that the
    // memory the damaged files are decoded into held other samples.
    write_file(others / fmt::format("other-{}", name), encode_raw(layout, mosaic_of(seed + 100)));
  }
  for (unsigned i = 0; i < 6; ++i) write_file(others / fmt::format("p{}.jpg", i), photo(i));

  scan_totals totals;
  const std::vector<std::string> lines = same_lines_every_run(dir.path(), original, "raws", totals);
  EXPECT_EQ(totals.fail_count, damaged);
  EXPECT_EQ(totals.del_count, 0u);
  EXPECT_EQ(unreadable_lines(lines), static_cast<long>(damaged));
}

// The same for HEIC: whole files of several encoder settings (chroma
// subsampling, deep samples, lossless; each picture several coding tree
// blocks wide, with sample adaptive offset on, as x265 codes by default)
// and damaged ones (bits flipped, a run of bytes zeroed, cut short, all in
// the coded slices), after other HEICs of other pictures of the same
// settings. The whole files are never unreadable nor deleted.
TEST(ScanWorkers, HeicFilesGetTheSameAnswerEveryRun) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  temp_dir dir;
  const fs::path original = dir.path() / "original";
  const fs::path heics = original / "heics", others = original / "a-others";
  fs::create_directories(heics);
  fs::create_directories(others);
  const char* const settings[] = {"-q 50", "-q 70 -p chroma=444", "-q 60 -b 10", "-q 40 -p chroma=422", "-L"};
  unsigned seed = 60, damaged = 0;
  for (std::size_t s = 0; s < std::size(settings); ++s) {
    const auto heic_of = [&](unsigned picture_seed) {
      return encode_with_tool(encode_png(make_picture(200, 136, pixel_format::rgb, 8, picture_seed)), "in.png",
                              fmt::format("heif-enc {} {{in}} -o {{out}}", settings[s]), "out.heic");
    };
    const bytes whole = heic_of(seed++);
    ASSERT_GT(whole.size(), 200u) << settings[s];
    write_file(heics / fmt::format("{}-whole.heic", s), whole);
    write_file(others / fmt::format("{}-other.heic", s), heic_of(seed + 100));
    // The coded data are in the mdat box, after the header boxes.
    const std::string_view mdat = "mdat";
    const std::size_t data =
        static_cast<std::size_t>(std::search(whole.begin(), whole.end(), mdat.begin(), mdat.end()) - whole.begin()) + 4;
    ASSERT_LT(data + 64, whole.size()) << settings[s];
    const std::size_t length = whole.size() - data;
    for (int copy = 0; copy < 3; ++copy) {
      bytes flipped = whole, zeroed = whole;
      for (int bit = 0; bit < 3; ++bit) flipped[data + length * (copy * 3 + bit + 2) / 13] ^= 1 << (copy + bit);
      std::fill_n(zeroed.begin() + static_cast<long>(data + length * (copy + 1) / 5), 24, 0);
      const bytes cut(whole.begin(), whole.begin() + static_cast<long>(data + length * (copy + 1) / 4));
      write_file(heics / fmt::format("{}-flipped-{}.heic", s, copy), flipped);
      write_file(heics / fmt::format("{}-zeroed-{}.heic", s, copy), zeroed);
      write_file(heics / fmt::format("{}-cut-{}.heic", s, copy), cut);
      damaged += 3;
    }
  }

  scan_totals totals;
  const std::vector<std::string> lines = same_lines_every_run(dir.path(), original, "heics", totals);
  EXPECT_GT(unreadable_lines(lines), static_cast<long>(damaged / 3));
  for (const std::string& line : lines) {
    if (line.find("whole") != std::string::npos) {
      EXPECT_EQ(line.find("------"), std::string::npos) << line;
    }
  }
}

// A scan and a thread that changes its tree, taking turns so that the
// changes certainly fall inside the scan and spread over it, however the
// threads are scheduled. The scan stops at chosen points (on any of its
// threads) until the changer has made `per_point` changes for each point
// reached so far; the changer changes only while the scan is stopped, and
// past the last point goes on beside it until it ends. Neither waits on the
// other for ever: a wait longer than `patience`, which only a fault can make
// it, ends all waiting, and stalled() tells the test so.
class taking_turns {
 public:
  static constexpr std::chrono::minutes patience{2};

  taking_turns(unsigned points, unsigned per_point) : points_(points), per_point_(per_point) {}

  // The scan at a point: returns once the changes due are made.
  void at_point() {
    std::unique_lock lock(mutex_);
    if (reached_ == points_) return;
    const unsigned due = ++reached_ * per_point_;
    turn_.notify_all();
    wait(lock, [&] { return changes_ >= due || changer_ended_; });
  }
  // The changer before a change: waits for its turn; false once the scan
  // has ended.
  bool may_change() {
    std::unique_lock lock(mutex_);
    wait(lock, [&] { return scan_ended_ || reached_ == points_ || changes_ < reached_ * per_point_; });
    return !scan_ended_;
  }
  void changed() {
    update([&] { ++changes_; });
  }
  void changer_ended() {
    update([&] { changer_ended_ = true; });
  }
  void scan_ended() {
    update([&] { scan_ended_ = true; });
  }

  // Read once both sides have ended.
  unsigned reached() const { return reached_; }
  unsigned changes() const { return changes_; }
  bool stalled() const { return stalled_; }

 private:
  template <typename Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    if (turn_.wait_for(lock, patience, [&] { return stalled_ || ready(); })) return;
    stalled_ = true;
    turn_.notify_all();
  }
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    turn_.notify_all();
  }

  const unsigned points_, per_point_;
  std::mutex mutex_;
  std::condition_variable turn_;
  unsigned reached_ = 0, changes_ = 0;
  bool changer_ended_ = false, scan_ended_ = false, stalled_ = false;
};

// The real keys; the first `paced` files to be opened wait at a point of
// `turns` first, on the thread that takes their keys.
class keys_taking_turns : public key_provider {
 public:
  keys_taking_turns(taking_turns& turns, unsigned paced) : turns_(turns), paced_(paced) {}

  key_answer content_key(const file_ref& file) override {
    if (opened_.fetch_add(1) < paced_) turns_.at_point();
    return real_.content_key(file);
  }

 private:
  taking_turns& turns_;
  const unsigned paced_;
  std::atomic<unsigned> opened_{0};
  byte_copy_cache real_;
};

// Another program renames, moves and copies files in the tree while the
// walk lists it, the workers read it and the scan decides and deletes:
// every picture keeps a copy. The changes never overwrite or remove a file,
// so a picture can only be lost by the scan. They are made while the scan
// stands after each of its first listings, before each of its first files
// is opened and before each of its first look-ups of a file it decides
// about, then beside the scan until it ends; on local disk and on a share,
// where listings ahead and removals run on threads of their own. (Under
// ThreadSanitizer this also checks the scan's threads against each other
// while the tree moves.)
class ScanChurn : public ::testing::TestWithParam<bool> {};

TEST_P(ScanChurn, ATreeChangedDuringTheScanLosesNoPicture) {
  temp_dir dir;
  const fs::path top = dir.path() / "top";
  constexpr unsigned pictures = 48;
  // Each picture as a PNG and a BMP of the same samples: one key.
  std::vector<std::vector<bytes>> encodings;
  std::vector<fs::path> folders;
  for (unsigned f = 0; f < 6; ++f) {
    folders.push_back(top / fmt::format("f{}", f));
    folders.push_back(top / fmt::format("f{}", f) / "deep");
    fs::create_directories(folders.back());
  }
  for (unsigned i = 0; i < pictures; ++i) {
    const picture pic = make_picture(20 + i % 5, 12 + i % 3, pixel_format::rgb, 8, i);
    encodings.push_back({encode_png(pic), encode_bmp(pic)});
    write_file(folders[i % folders.size()] / fmt::format("p{}.png", i), encodings[i][0]);
    if (i % 2 == 0) write_file(folders[(i * 5 + 3) % folders.size()] / fmt::format("p{}.bmp", i), encodings[i][1]);
    if (i % 3 == 0) write_file(folders[(i * 7 + 1) % folders.size()] / fmt::format("c{}.png", i), encodings[i][0]);
  }

  // Points of each kind, far fewer than the tree's 13 folders, 88 files and
  // 40 copies to decide about.
  constexpr unsigned paced = 6, per_point = 2;
  taking_turns turns(3 * paced, per_point);
  staged_file_system files;
  files.share = GetParam();
  std::atomic<unsigned> listed = 0, looked_up = 0;  // on a share, from several threads
  files.after_listing = [&](const fs::path&) {
    if (listed++ < paced) turns.at_point();
  };
  files.before_identity = [&](const fs::path&) {
    if (looked_up++ < paced) turns.at_point();
  };
  keys_taking_turns keys(turns, paced);

  std::thread changer([&] {
    // Until the scan ends (and at most 600 tries, so that copies cannot
    // keep it going): one file, picked anew each time, renamed in its
    // folder, moved to another, or copied there, always to a new name.
    unsigned next = 1;
    for (unsigned n = 0; n < 600 && turns.may_change(); ++n) {
      std::vector<fs::path> present;
      std::error_code error;
      for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) present.push_back(it->path());
      }
      if (present.empty()) continue;
      next = next * 1103515245u + 12345u;
      const fs::path& from = present[(next >> 8) % present.size()];
      const fs::path& folder = (n % 3 == 0) ? from.parent_path() : folders[(next >> 16) % folders.size()];
      const fs::path to = folder / fmt::format("n{}{}", n, from.extension().string());
      if (n % 3 == 2) {
        fs::copy_file(from, to, error);
      } else {
        fs::rename(from, to, error);
      }
      if (!error) turns.changed();
    }
    turns.changer_ended();
  });
  const scan_result r = run_scan(top, files, keys, 2, files.share ? 16 : 0);
  turns.scan_ended();
  changer.join();

  EXPECT_FALSE(turns.stalled()) << "a side waited " << taking_turns::patience.count() << " minutes for the other";
  EXPECT_EQ(turns.reached(), 3 * paced);
  EXPECT_GE(turns.changes(), 3 * paced * per_point);  // made while the scan stood at its points
  EXPECT_GT(r.totals.del_count, 0u);
  std::vector<bool> kept(pictures, false);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    const bytes content = read_file(entry.path());
    for (unsigned i = 0; i < pictures; ++i) {
      if (content == encodings[i][0] || content == encodings[i][1]) kept[i] = true;
    }
  }
  for (unsigned i = 0; i < pictures; ++i) EXPECT_TRUE(kept[i]) << "picture " << i << " lost";
}

INSTANTIATE_TEST_SUITE_P(Where, ScanChurn, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Share" : "LocalDisk"; });

}  // namespace
}  // namespace veskador::testing
