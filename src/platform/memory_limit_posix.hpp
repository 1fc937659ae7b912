// SPDX-License-Identifier: MIT
// The cgroup part of the POSIX usable_memory(), apart so that tests can
// hand it a staged hierarchy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veskador {

// The tightest memory limit among the cgroups that `cgroups` (the text of
// /proc/self/cgroup) puts the process in and their ancestors, read below
// where `mountinfo` (the text of /proc/self/mountinfo) says each hierarchy
// is mounted: memory.max on the cgroup v2 hierarchy, memory.limit_in_bytes
// on a v1 hierarchy with the memory controller. "max", missing and
// unreadable files set no limit; nothing when no file sets one.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view cgroups, std::string_view mountinfo);

}  // namespace veskador
