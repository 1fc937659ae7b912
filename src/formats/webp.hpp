// WEBP decoder: delivers the first frame (and, where the format has them,
// the later frames) of a WEBP file held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as WEBP. See
// decode_function in pixels.hpp for the contract.
status decode_webp(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
