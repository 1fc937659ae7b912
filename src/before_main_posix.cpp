// SPDX-License-Identifier: MIT
// What the program runs on POSIX before main, and before any library it
// links has initialised itself: the start of the standard-error filter.
//
// The filter is a process of its own, forked from this one. Forked this
// early, the copy is cheap: no library has set itself up, the allocator
// holds no heap and has no handlers to run around the fork, and no thread
// runs. Forked from main, the same fork made every start a few
// milliseconds slower. The child reads the pipe and ends; it never runs the
// libraries' initialisers or main.
#include "dialogue/stderr_filter.hpp"

namespace {

void start_filter(int, char**, char**) { veskador::filter_standard_error(); }

// The dynamic loader calls the executable's .preinit_array before any
// shared library's initialiser (after the sanitizers' own, which come first
// in the array when a sanitizer is linked).
[[gnu::section(".preinit_array"), gnu::used]] void (*const start_filter_entry)(int, char**, char**) = start_filter;

}  // namespace
