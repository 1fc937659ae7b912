// TIFF decoder: delivers every page of a TIFF file held in memory, in file
// order, to a frame_sink, one frame a page.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as TIFF. See
// decode_function in pixels.hpp for the contract.
status decode_tiff(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
