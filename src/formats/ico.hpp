// ICO and CUR decoder: delivers the first image of an icon or cursor file
// held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as ICO or CUR. See
// decode_function in pixels.hpp for the contract.
status decode_ico(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
