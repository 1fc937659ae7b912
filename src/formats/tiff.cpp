/*
 * Answers unsupported for any input, without reading it or calling the sink.
 */
#include "tiff.hpp"

namespace veskador {

status decode_tiff(std::span<const std::uint8_t>, frame_sink&) { return status::unsupported("not yet"); }

}  // namespace veskador
