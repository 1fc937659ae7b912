// allocator: settings of the C library's memory allocator for a scan.
//
// Decoding holds large buffers for a short time (a whole frame, a file's
// bytes). Given back to the system as soon as they are freed, they never
// add up: the scan's peak memory is that of the largest picture, not of
// every large buffer the allocator has kept since.
#pragma once

namespace veskador {

// Call once, before the scan starts. Does nothing where the allocator
// needs no such setting.
void prepare_allocator();

}  // namespace veskador
