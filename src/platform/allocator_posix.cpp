// SPDX-License-Identifier: MIT
// POSIX implementation of allocator.hpp.
#include "platform/allocator.hpp"

#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ with the C library
#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veskador {
namespace {

#if defined(__GLIBC__)
constexpr const char* tunables = "GLIBC_TUNABLES";
constexpr const char* large_pages = "glibc.malloc.hugetlb=1";

// Whether the kernel gives transparent huge pages to mappings that ask.
bool large_pages_on_request() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  return std::getline(setting, line) && line.find("[never]") == std::string::npos;
}
#endif

}  // namespace

void use_large_pages(char** argv) {
#if defined(__GLIBC__)
  const char* set = std::getenv(tunables);
  const std::string current = set != nullptr ? set : "";
  if (current.find("glibc.malloc.hugetlb") != std::string::npos || !large_pages_on_request()) return;
  const std::string wanted = current.empty() ? large_pages : current + ":" + large_pages;
  if (::setenv(tunables, wanted.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not restarted: go on with small pages, and leave children the setting
  // as it was.
  if (set != nullptr) {
    ::setenv(tunables, current.c_str(), 1);
  } else {
    ::unsetenv(tunables);
  }
#else
  (void)argv;
#endif
}

void prepare_allocator() {
#if defined(__GLIBC__)
  // glibc serves blocks above this size with their own mappings, returned
  // to the system when freed. Left alone, it raises the threshold after
  // each such block (up to 32 MiB), and later frames then come from heaps
  // that keep their pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace veskador
