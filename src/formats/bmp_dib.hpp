// The BMP decoder's way in for bitmaps stored without a BMP file header:
// the images of icons and cursors.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes the bitmap of an icon or cursor image: `dib` starts at its info
// header and holds the colour table, the colour picture and the AND mask
// (see bmp.cpp for how they are delivered). Corrupt when any part lies
// outside `dib`. See decode_function in pixels.hpp for the rest.
status decode_icon_bitmap(std::span<const std::uint8_t> dib, frame_sink& sink);

}  // namespace veskador
