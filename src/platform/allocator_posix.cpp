// SPDX-License-Identifier: MIT
// POSIX implementation of allocator.hpp.
#include "platform/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ with the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(VESKADOR_JEMALLOC)
// jemalloc's settings, read once as it starts (before main):
// - thp:always: its mappings on transparent huge pages (madvise), where the
//   kernel gives them on request; metadata_thp:auto its own tables too once
//   they are large;
// - narenas:1, oversize_threshold:0: one arena for every thread and every
//   size, so a frame freed by one worker is reused by the next decoding on
//   any worker (an arena per thread held the frames of each, and a separate
//   arena for large blocks gives each freed frame back at once, so that the
//   next one is faulted in again);
// - dirty_decay_ms:1000, muzzy_decay_ms:0: freed pages not reused within
//   about a second go back to the system outright.
extern "C" {
const char* malloc_conf =
    "thp:always,metadata_thp:auto,narenas:1,oversize_threshold:0,dirty_decay_ms:1000,muzzy_decay_ms:0";
// jemalloc's control interface, weak: the program links it only as the C
// library's malloc replaced.
int mallctl(const char* name, void* old_value, size_t* old_size, void* new_value, size_t new_size)
    __attribute__((weak));
}
#endif

namespace veskador {

void prepare_allocator() {
#if defined(__GLIBC__) && !defined(VESKADOR_JEMALLOC)
  // glibc's own allocator (sanitizer builds hand it their own): blocks
  // above this size get their own mappings, returned to the system when
  // freed. Left alone, it raises the threshold after each such block (up to
  // 32 MiB), and later frames then come from heaps that keep their pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void drop_thread_cache() {
#if defined(VESKADOR_JEMALLOC)
  if (mallctl == nullptr) return;
  bool enabled = false;
  // Disabling flushes the cache too.
  (void)mallctl("thread.tcache.enabled", nullptr, nullptr, &enabled, sizeof enabled);
#endif
}

}  // namespace veskador
