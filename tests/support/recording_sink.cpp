#include "recording_sink.hpp"

namespace veskador::testing {

status recording_sink::begin_frame(const image_shape& shape) {
  frames.push_back({shape, {}});
  return status::ok();
}

void recording_sink::put_row(std::span<const std::uint8_t> row) {
  if (frames.empty()) return;
  auto& samples = frames.back().samples;
  samples.insert(samples.end(), row.begin(), row.end());
}

void recording_sink::add_detail(std::span<const std::uint8_t> bytes) {
  details.insert(details.end(), bytes.begin(), bytes.end());
}

status decode_all(decode_function decode, const bytes& data, recording_sink& out) { return decode(data, out); }

}  // namespace veskador::testing
