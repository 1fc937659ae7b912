// JPEG XL decoder: delivers the picture (every frame of an animation) of a
// file held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as JPEG XL. See
// decode_function in pixels.hpp for the contract.
status decode_jxl(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
