// SPDX-License-Identifier: MIT
// allocator: how the program's memory allocator serves a scan.
//
// A scan allocates in two very different ways. Decoding holds large buffers
// for a short time (a whole frame of 36 MB for a 12-megapixel picture, a
// file's bytes), in our code and inside the codec libraries; everything else
// is many small blocks (rows, names, library state) allocated and freed
// thousands of times a second on a tree of small files.
//
// On Linux the program is linked with jemalloc, set up by settings compiled
// into it (nothing is read from the environment, and the program starts
// once):
// - every mapping on transparent huge pages (2 MiB): faulting in and zeroing
//   4 KiB pages one at a time had been 35 to 45% of the processor time of
//   decoding a HEIC or a WebP;
// - a freed large buffer stays with the allocator for about a second and is
//   reused by the next file's frame, then goes back to the system: no page
//   faults per file, and no heap growing and shrinking per small file;
// - the memory held for reuse is bounded by what the decodings held at once
//   a moment before (see memory_budget.hpp), so the peak stays that of the
//   largest pictures decoded together.
// Builds with a sanitizer use the sanitizer's allocator instead, and other
// C libraries their own.
#pragma once

namespace veskador {

// Call once, at the start of main, before any thread exists. Sets what the
// allocator cannot take from the compiled-in settings; does nothing where
// there is nothing to set.
void prepare_allocator();

// For the calling thread, from now on: no cache of freed blocks of its
// own, its blocks going straight back to the allocator's shared pool. For
// threads that mostly wait (for a share's round trips), of which there are
// many: each cache holds up to a few MiB that no other thread can reuse.
// Does nothing where the allocator keeps no such caches.
void drop_thread_cache();

}  // namespace veskador
