// SPDX-License-Identifier: MIT
// The memory a process may use on Linux: its cgroups' limits, found through
// /proc/self/cgroup and /proc/self/mountinfo, staged here in a folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_limit.hpp"
#include "platform/memory_limit_posix.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

// Stages cgroup trees in a folder and checks the limit found from the two /proc texts, which are
// passed in as strings. Each row pairs those texts with the limit files to create and the expected
// result, where an empty optional means no limit. A last test asks the running system itself, so
// it can check only bounds.
struct hierarchy_case {
  const char* what;
  std::string cgroups;                                     // /proc/self/cgroup
  std::string mountinfo;                                   // /proc/self/mountinfo; "@" stands for the staging folder
  std::vector<std::pair<std::string, std::string>> files;  // below the staging folder
  std::optional<std::uint64_t> limit;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, or the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// 64 bits wide because 3 * gib, 3221225472, does not fit a 32-bit int.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(CgroupMemoryLimit, TightestLimitOfTheProcessCgroupAndItsAncestors) {
  // ROOT is filled in by each case. The optional field shared:12 stands before the dash here and
  // is absent from the v2 line, so fields after the dash have no fixed position.
  const std::string v1_memory = "35 31 0:32 ROOT @/memory rw,relatime shared:12 - cgroup cgroup rw,memory\n";
  const std::string v2 = "41 31 0:38 / @/unified rw,relatime - cgroup2 cgroup2 rw,nsdelegate\n";
  // Some files are decoys: reading unified/elsewhere would give 1 byte instead of 3 GiB, and the
  // cpu files would give 1048576 instead of no limit.
  const std::vector<hierarchy_case> cases = {
      {"v2: a parent's limit binds its children",
       "0::/user.slice/app.scope\n",
       v2,
       {{"unified/user.slice/memory.max", "2147483648\n"}, {"unified/user.slice/app.scope/memory.max", "max\n"}},
       2 * gib},
      {"v2: the tightest along the path",
       "0::/a/b\n",
       v2,
       {{"unified/a/memory.max", "3221225472\n"}, {"unified/a/b/memory.max", "1073741824\n"}},
       gib},
      {"v1 in a container: the mount's root is the process's cgroup",
       "4:cpuacct,memory:/docker/abc\n1:cpu:/docker/abc\n",
       replace_all(v1_memory, "ROOT", "/docker/abc"),
       {{"memory/memory.limit_in_bytes", "536870912\n"}},
       gib / 2},
      {"hybrid: v1 without a limit, v2 with one",
       "4:memory:/job/7\n0::/job/7\n",
       replace_all(v1_memory, "ROOT", "/") + v2,
       {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/job/7/memory.limit_in_bytes", "9223372036854771712\n"},
        {"unified/job/7/memory.max", "1073741824\n"}},
       gib},
      {"a path from outside the namespace: the mounted root's limit",
       "0::/../../elsewhere\n",
       v2,
       {{"unified/memory.max", "3221225472\n"}, {"unified/elsewhere/memory.max", "1\n"}},
       3 * gib},
      {"a mount point with a space, escaped",
       "0::/s\n",
       "41 31 0:38 / @/with\\040space rw - cgroup2 cgroup2 rw\n",
       {{"with space/s/memory.max", "1073741824\n"}},
       gib},
      {"no limit set", "0::/a\n", v2, {{"unified/a/memory.max", "max\n"}}, std::nullopt},
      {"other hierarchies are not read",
       "1:cpu:/a\n0::/a\n",
       "32 31 0:29 / @/cpu rw - cgroup cgroup rw,cpu\n",
       {{"cpu/a/memory.limit_in_bytes", "1048576\n"}, {"cpu/a/memory.max", "1048576\n"}},
       std::nullopt},
  };
  for (const hierarchy_case& c : cases) {
    SCOPED_TRACE(c.what);
    // One folder per case: a unified/memory.max left from the namespace case would give "no limit
    // set" a limit of 3 GiB.
    const temp_dir staging;
    for (const auto& [name, content] : c.files) {
      const auto file = staging.path() / name;
      std::filesystem::create_directories(file.parent_path());
      // The temporary stream closes at the end of this statement, so the content is written before
      // the limit is read.
      std::ofstream(file) << content;
    }
    EXPECT_EQ(cgroup_memory_limit(c.cgroups, replace_all(c.mountinfo, "@", staging.path().string())), c.limit);
  }
}

TEST(UsableMemory, KnownAndWithinThePhysicalMemory) {
  const auto usable = usable_memory();
  ASSERT_TRUE(usable.has_value());
  EXPECT_GT(*usable, 0u);
  // The cast makes the product 64-bit: 1048576 pages of 4096 bytes are 2^32, too much for a 32-bit
  // long.
  EXPECT_LE(*usable, static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

}  // namespace
}  // namespace veskador::testing
