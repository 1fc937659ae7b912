/*
 * Returns unsupported for any input; neither the bytes nor the sink is touched.
 */
#include "bmp.hpp"

namespace veskador {

status decode_bmp(std::span<const std::uint8_t>, frame_sink&) { return status::unsupported("not yet"); }

}  // namespace veskador
