// SPDX-License-Identifier: MIT
// Windows implementation of allocator.hpp: the system heap returns large
// blocks by itself, and large pages need a privilege users seldom hold.
#include "platform/allocator.hpp"

namespace veskador {

void prepare_allocator() {}

void drop_thread_cache() {}

}  // namespace veskador
