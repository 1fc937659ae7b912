// SPDX-License-Identifier: MIT
// POSIX implementation of processors.hpp.
#include <sched.h>

#include <thread>

#include "platform/processors.hpp"

namespace veskador {

// Counts the processors in the calling thread's affinity mask, else takes the standard library's
// figure, and never returns 0.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace veskador
