// SPDX-License-Identifier: MIT
// page_allocator: an allocator for the scan's tables that grow with the
// tree, whose memory comes straight from the system in whole pages.
//
// Such memory is resident only as far as it is touched, never on huge pages
// (where touching one byte makes two megabytes resident), and goes back to
// the system the moment it is freed, where a heap may keep a freed block
// for a while: a table that grows by moving leaves nothing behind. Each
// allocation costs a system call and at least a page, so it suits blocks
// of tens of kilobytes and more, allocated now and then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace veskador {

// Returns `bytes` of zeroed, readable and writable memory, page-aligned, in
// whole pages (one page for zero bytes). Throws std::bad_alloc when the
// system gives none. Implemented per platform.
void* allocate_pages(std::size_t bytes);

// Returns to the system the memory that allocate_pages(bytes) gave.
void free_pages(void* pages, std::size_t bytes) noexcept;

template <typename T>
class page_allocator {
 public:
  using value_type = T;

  page_allocator() = default;
  template <typename U>
  page_allocator(const page_allocator<U>&) noexcept {}

  // Throws std::bad_alloc when `n` values do not fit in memory's size or
  // the system gives no memory.
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_pages(n * sizeof(T)));
  }
  void deallocate(T* values, std::size_t n) noexcept { free_pages(values, n * sizeof(T)); }
};

// Any page_allocator frees what any other allocated.
template <typename T, typename U>
bool operator==(const page_allocator<T>&, const page_allocator<U>&) {
  return true;
}

}  // namespace veskador
