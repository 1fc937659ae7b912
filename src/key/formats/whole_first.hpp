// SPDX-License-Identifier: MIT
// whole_first: which files' decoders decode the whole first frame before
// they can hand over its first row, so that their first rows cost as much
// as their whole key: a progressive JPEG (every scan first), an interlaced
// PNG or GIF (every pass first), an animated WebP, HEIF and AVIF but for
// grids on libheif 1.19 and later, JPEG XL, a JPEG 2000 of one row of
// tiles, and camera raw files. The first-rows key of such a file is
// taken with its whole key, from one decode (first_rows.hpp).
#pragma once

#include "key/formats/byte_source.hpp"
#include "key/formats/format_table.hpp"

namespace veskador {

// Whether a file in `format`, whose bytes `source` gives, is decoded whole
// before its first row. Reads a few bytes of its headers, at most some
// hundred small reads; a file whose headers it cannot follow (damaged, or
// a layout it does not know) counts as one whose decoder stops early, which
// only costs a second decode should its whole key be needed.
bool decodes_whole_first(image_format format, const byte_source& source);

}  // namespace veskador
