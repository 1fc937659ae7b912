// A frame_sink that keeps everything it is given, for decoder tests.
#pragma once

#include <vector>

#include "encoders.hpp"
#include "pixels.hpp"

namespace veskador::testing {

class recording_sink : public frame_sink {
 public:
  status begin_frame(const image_shape& shape) override;
  void put_row(std::span<const std::uint8_t> row) override;
  void add_detail(std::span<const std::uint8_t> bytes) override;

  std::vector<picture> frames;  // every frame with its rows appended
  bytes details;
};

// Decodes `data` with `decode` into a fresh recording_sink; returns the
// status and fills `out`.
status decode_all(decode_function decode, const bytes& data, recording_sink& out);

}  // namespace veskador::testing
