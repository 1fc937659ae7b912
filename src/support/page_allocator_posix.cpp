// SPDX-License-Identifier: MIT
// POSIX implementation of allocate_pages and free_pages: private anonymous
// mappings, advised off transparent huge pages.
#include <sys/mman.h>

#include "support/page_allocator.hpp"

namespace veskador {

void* allocate_pages(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  // Advice only: where the kernel has no huge pages it refuses it, and the
  // mapping is as wanted anyway.
  madvise(pages, bytes, MADV_NOHUGEPAGE);
  return pages;
}

void free_pages(void* pages, std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  munmap(pages, bytes);
}

}  // namespace veskador
