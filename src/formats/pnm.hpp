// PNM decoder: delivers the first picture of a PBM, PGM, PPM or PAM file
// (plain or raw) held in memory to a frame_sink.
#pragma once

#include <cstdint>
#include <span>

#include "../pixels.hpp"

namespace veskador {

// Decodes `data`, which the sniffing table recognised as PNM. See
// decode_function in pixels.hpp for the contract.
status decode_pnm(std::span<const std::uint8_t> data, frame_sink& sink);

}  // namespace veskador
