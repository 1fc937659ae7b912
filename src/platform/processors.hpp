// SPDX-License-Identifier: MIT
// processors: how many processors this process may run on, which is how
// many files are worth decoding at once. Implemented per platform.
#pragma once

namespace veskador {

// The processors the process may use (its affinity mask where the system
// has one, so `taskset -c 0` gives 1), at least one.
unsigned available_processors();

}  // namespace veskador
