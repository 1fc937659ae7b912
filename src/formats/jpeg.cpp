/*
 * Answers unsupported whatever the data, even when empty, without calling the sink.
 */
#include "jpeg.hpp"
namespace veskador {
status decode_jpeg(std::span<const std::uint8_t>, frame_sink&) { return status::unsupported("not yet"); }
}
