// SPDX-License-Identifier: MIT
// Windows implementation of processors.hpp.
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/processors.hpp"

namespace veskador {

// Counts the set bits of the process's affinity mask, so 0xF0 gives 4, else takes the standard
// library's figure.
unsigned available_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // The mask can come back 0 when the process has threads in several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace veskador
