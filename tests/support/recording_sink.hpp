// A frame_sink that keeps everything it is given, and the helpers that
// decoder tests share around it.
#pragma once

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "pixels.hpp"

namespace veskador::testing {

class recording_sink : public frame_sink {
 public:
  status begin_frame(const image_shape& shape) override;
  bool wants_pixels(const image_shape& shape) override;
  void put_row(std::span<const std::uint8_t> row) override;
  void add_detail(std::span<const std::uint8_t> bytes) override;

  std::vector<picture> frames;  // every frame with its rows appended
  bytes details;
  // Frames of more pixels are refused as too_large, and not recorded (0:
  // every frame is refused, as over the limit).
  std::uint64_t pixel_limit = std::numeric_limits<std::uint64_t>::max();
  // Every frame announced, refused or not.
  std::vector<image_shape> offered;
  // Later frames are wanted while the recorded frames and they stay within
  // this many pixels together.
  std::uint64_t pixel_budget = std::numeric_limits<std::uint64_t>::max();
  // How often wants_pixels said no (a decoder asks once, then stops).
  int refusals = 0;
};

// What a decoder made of some bytes.
struct decoded {
  status result;
  recording_sink sink;
};

decoded decode_with(decode_function decode, const bytes& data);

// `got` is `want`: the same size, pixel format, bit depth, palette and
// samples. `what` names the case in failure messages.
void expect_same_picture(const picture& want, const picture& got, const std::string& what = {});

// The decoder succeeded and delivered exactly `want`, as one frame.
void expect_decoded_as(const decoded& out, const picture& want);

// Every recorded frame holds exactly height rows of its row size.
void expect_complete_frames(const recording_sink& sink);

// Decodes `data`, whose frames have `frame_pixels` pixels each, with a sink
// that wants the pixels of `wanted` frames: exactly those must be decoded
// and the rest given as the file's bytes, the last detail, for decoders
// whose libraries cannot hand out one frame's coded data.
void expect_rest_as_file_bytes(decode_function decode, const bytes& data, std::size_t wanted,
                               std::uint64_t frame_pixels);

// `seed` damaged for round `round` of a seeded run: every third round cut
// short, the others with one to four flipped bits. The first `keep` bytes
// (the signature) stay intact.
bytes mutated(const bytes& seed, int round, std::mt19937& random, std::size_t keep);

// Decodes `rounds` mutated copies of the seeds (taken in turn, randomness
// from `random_seed`): nothing may crash, and an ok result must come with
// at least one frame, every frame complete.
void expect_damage_handled(decode_function decode, const std::vector<bytes>& seeds, int rounds, unsigned random_seed,
                           std::size_t keep);

}  // namespace veskador::testing
