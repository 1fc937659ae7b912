#include "png.hpp"
namespace veskador {
status decode_png(std::span<const std::uint8_t>, frame_sink&) { return status::unsupported("not yet"); }
}
