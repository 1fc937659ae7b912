// SPDX-License-Identifier: MIT
// allocator: settings of the C library's memory allocator for a scan.
//
// Decoding holds large buffers for a short time (a whole frame, a file's
// bytes). Given back to the system as soon as they are freed, they never
// add up: the scan's peak memory is that of the largest picture, not of
// every large buffer the allocator has kept since.
#pragma once

namespace veskador {

// Large blocks come from fresh mappings (see prepare_allocator), which the
// kernel fills one 4 KiB page at a time: some 9,000 page faults for each
// 36 MB frame of a 12-megapixel picture, measured at 35 to 45% of the
// processor time of decoding a HEIC or a WebP. With transparent huge pages
// (2 MiB) that cost nearly goes: a tree of twelve 12-megapixel WebP files
// took 0.9 s instead of 2.4 s, twelve HEICs 7.3 s instead of 10.9 s, at the
// same peak memory. glibc asks for them only when told so at start
// (its tunable glibc.malloc.hugetlb), so where the kernel gives them on
// request this starts the program again, once, with that setting added;
// `argv` is main's, passed on unchanged. Call first thing in main, before
// any thread or child process exists. Returns (without restarting) where
// the setting is already there, the kernel gives no such pages, the
// C library is not glibc, or the restart fails.
void use_large_pages(char** argv);

// Call once, before the scan starts. Does nothing where the allocator
// needs no such setting.
void prepare_allocator();

}  // namespace veskador
