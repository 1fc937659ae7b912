// POSIX implementation of allocator.hpp.
#include "allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ with the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veskador {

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
