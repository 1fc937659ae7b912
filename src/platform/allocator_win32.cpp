// Windows implementation of allocator.hpp: the system heap returns large
// blocks by itself.
#include "allocator.hpp"

namespace veskador {

void prepare_allocator() {}

}  // namespace veskador
