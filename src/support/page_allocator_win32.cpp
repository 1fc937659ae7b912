// SPDX-License-Identifier: MIT
// Windows implementation of allocate_pages and free_pages: memory reserved
// and committed by VirtualAlloc (resident once touched), released whole.
#include <windows.h>

#include "support/page_allocator.hpp"

namespace veskador {

void* allocate_pages(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  return pages;
}

void free_pages(void* pages, std::size_t) noexcept { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace veskador
