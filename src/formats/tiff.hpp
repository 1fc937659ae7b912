// TIFF decoder: delivers the first frame (and, where the format has them,
// the later frames) of a TIFF file held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as TIFF. See
// decode_function in pixels.hpp for the contract.
status decode_tiff(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
