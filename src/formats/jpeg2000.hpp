// JPEG 2000 decoder: delivers the picture of a JP2 file or raw codestream
// held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as JPEG 2000 (JP2 and raw codestream). See
// decode_function in pixels.hpp for the contract.
status decode_jpeg2000(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
