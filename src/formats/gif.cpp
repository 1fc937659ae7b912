/*
 * Refuses every input as unsupported, so the sink never receives a frame.
 */
#include "gif.hpp"

namespace veskador {

status decode_gif(std::span<const std::uint8_t>, frame_sink&) { return status::unsupported("not yet"); }

}  // namespace veskador
