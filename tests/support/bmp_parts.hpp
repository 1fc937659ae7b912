// bmp_parts: the pieces that BMP files and icon bitmaps share, for the
// fixture writers: little-endian fields, the bit count of a picture, the
// palette and the packed pixel rows.
#pragma once

#include "encoders.hpp"

namespace veskador::testing::bmp {

void put16(bytes& out, std::uint32_t v);
void put32(bytes& out, std::uint32_t v);

// Bits per pixel a BMP stores `shape` with: 1/4/8 for palettes, 24 for
// 8-bit RGB, 32 for 8-bit RGBA. Throws std::invalid_argument, naming
// `writer`, for anything else.
unsigned bits_for(const image_shape& shape, const char* writer);

// Bytes of one stored row, padded to four.
std::uint32_t stride_for(std::uint32_t width, unsigned bits);

// The palette as BGR0 entries (nothing unless bits <= 8).
void put_palette(bytes& out, const image_shape& shape, unsigned bits);

// The rows of `pic`, packed at `bits` and padded, bottom-up unless
// `top_down`.
void put_rows(bytes& out, const picture& pic, unsigned bits, bool top_down);

}  // namespace veskador::testing::bmp
