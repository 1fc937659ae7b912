// SPDX-License-Identifier: MIT
// failing_allocator: allocations that fail on request, as they do when
// memory runs out, for the program that links failing_allocator_posix.cpp.
//
// That file replaces malloc, calloc, realloc and reallocarray, and the plain
// and nothrow forms of operator new, with functions that fail when asked to
// and otherwise hand the call to the allocator underneath:
// AddressSanitizer's in the sanitized build (its __interceptor_ entry
// points, of which its own malloc and friends are weak aliases), else the C
// library's. The codec libraries, linked as shared libraries, reach them
// through the usual symbol lookup. posix_memalign, aligned_alloc and the
// aligned forms of operator new are left alone and never fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskador::testing {

// Makes allocations on the calling thread fail while it lives: every one of
// at least `from_size` bytes, and the one `after` allocations on (the next
// one for 0; none when negative). Other threads allocate as usual.
class failing_allocations {
 public:
  explicit failing_allocations(std::size_t from_size, long after = -1);
  ~failing_allocations();
  failing_allocations(const failing_allocations&) = delete;
  failing_allocations& operator=(const failing_allocations&) = delete;

  // Ends the failures early; returns how many allocations failed.
  std::size_t disarm();
};

}  // namespace veskador::testing
