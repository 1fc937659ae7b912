// SPDX-License-Identifier: MIT
// Linked into the program and its test programs in the valgrind build only
// (VESKADOR_VALGRIND): what valgrind runs instead of library functions it
// cannot run itself.
//
// libhwy (Highway, which libjxl links) measures the resolution of its
// benchmark timer as it loads, with the rdtscp instruction. A virtual
// machine may run rdtscp without its processor announcing it; valgrind
// 3.19 then announces it to its programs all the same but cannot run it, and
// stops every program that loads libhwy with SIGILL before main. Only
// libhwy's benchmark helpers use that resolution, no decoding does.
#include <valgrind/valgrind.h>

#include <cstdint>

extern "C" {

// hwy::platform::TimerResolution() in libhwy.so.1: one tick.
std::uint64_t I_REPLACE_SONAME_FNNAME_ZU(libhwyZdsoZd1, _ZN3hwy8platform15TimerResolutionEv)();
std::uint64_t I_REPLACE_SONAME_FNNAME_ZU(libhwyZdsoZd1, _ZN3hwy8platform15TimerResolutionEv)() { return 1; }
}
