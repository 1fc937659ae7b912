// SPDX-License-Identifier: MIT
// memory_limit: how much memory this process may use, which bounds how much
// it should keep in memory at once. Implemented per platform.
#pragma once

#include <cstdint>
#include <optional>

namespace veskador {

// The least of the machine's physical memory and the limits the system puts
// on this process: on Linux its cgroups' memory limits (v2 and v1, its own
// cgroup's and those above it) and its address-space limit; on Windows its
// job's memory limits and its address space. Nothing when none of them can
// be learnt.
std::optional<std::uint64_t> usable_memory();

}  // namespace veskador
