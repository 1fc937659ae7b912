// HEIF (HEIC) and AVIF decoder: delivers the primary image of a file held
// in memory, then its other top-level images, to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as HEIF (HEIC and AVIF). See
// decode_function in pixels.hpp for the contract.
status decode_heif(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
