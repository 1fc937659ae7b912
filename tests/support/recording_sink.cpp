/*
 * Records what a decoder delivers and checks it against what the tests expect. A decode function
 * drives the sink: a frame accepted by begin_frame is appended to the record, put_row then fills
 * the newest one, and add_detail gathers loose bytes into one run. The pixel limit and budget act
 * during decoding, so they must be set before the decode call. The helpers below run decoders on
 * whole, budgeted or damaged input and examine the record.
 */
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace veskador::testing {

status recording_sink::begin_frame(const image_shape& shape) {
  offered.push_back(shape);
  // Widening before the multiplication keeps the product of large dimensions from wrapping and
  // slipping under the limit.
  if (std::uint64_t{shape.width} * shape.height > pixel_limit) return status::too_large();
  frames.push_back({shape, {}});
  return status::ok();
}

bool recording_sink::wants_pixels(const image_shape& shape) {
  std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
  for (const picture& frame : frames) pixels += std::uint64_t{frame.shape.width} * frame.shape.height;
  // One refusal is final: a later frame is turned down even if it would fit. With a budget of 24
  // and frames of 12 pixels, two recorded frames make a third total 36, which is refused.
  if (refusals == 0 && pixels <= pixel_budget) return true;
  ++refusals;
  return false;
}

void recording_sink::put_row(std::span<const std::uint8_t> row) {
  // back() on an empty vector is undefined, so rows that come before any recorded frame are
  // dropped.
  if (frames.empty()) return;
  auto& samples = frames.back().samples;
  samples.insert(samples.end(), row.begin(), row.end());
}

void recording_sink::add_detail(std::span<const std::uint8_t> bytes) {
  details.insert(details.end(), bytes.begin(), bytes.end());
}

decoded decode_with(decode_function decode, const bytes& data) {
  decoded out;
  out.result = decode(data, out.sink);
  return out;
}

void expect_same_picture(const picture& want, const picture& got, const std::string& what) {
  EXPECT_EQ(got.shape.width, want.shape.width) << what;
  EXPECT_EQ(got.shape.height, want.shape.height) << what;
  EXPECT_EQ(got.shape.format, want.shape.format) << what;
  EXPECT_EQ(got.shape.bit_depth, want.shape.bit_depth) << what;
  EXPECT_EQ(got.shape.palette, want.shape.palette) << what;
  EXPECT_TRUE(got.samples == want.samples) << what;
}

void expect_decoded_as(const decoded& out, const picture& want) {
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 1u);
  expect_same_picture(want, out.sink.frames[0]);
}

void expect_complete_frames(const recording_sink& sink) {
  for (const picture& frame : sink.frames) {
    EXPECT_EQ(frame.samples.size(), *row_size(frame.shape) * frame.shape.height);
  }
}

void expect_rest_as_file_bytes(decode_function decode, const bytes& data, std::size_t wanted,
                               std::uint64_t frame_pixels) {
  decoded all;
  ASSERT_TRUE(decode(data, all.sink).is_ok());
  ASSERT_GT(all.sink.frames.size(), wanted) << "the file must have frames past the budget";
  decoded out;
  out.sink.pixel_budget = wanted * frame_pixels;
  out.result = decode(data, out.sink);
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  EXPECT_EQ(out.sink.frames.size(), wanted);
  EXPECT_EQ(out.sink.refusals, 1);
  // The count check above does not stop the test, so the smaller count keeps the index in range.
  for (std::size_t i = 0; i < std::min(wanted, out.sink.frames.size()); ++i) {
    EXPECT_EQ(out.sink.frames[i].samples, all.sink.frames[i].samples) << "frame " << i;
  }
  ASSERT_GE(out.sink.details.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.sink.details.end() - static_cast<std::ptrdiff_t>(data.size())));
}

bytes mutated(const bytes& seed, int round, std::mt19937& random, std::size_t keep) {
  bytes data = seed;
  if (round % 3 == 0) {
    // The new size is at most one byte short of the old, so the cut is real; `keep` must be below
    // the seed's size.
    data.resize(std::uniform_int_distribution<std::size_t>(keep, data.size() - 1)(random));
  } else {
    // Round 4 flips one bit, round 7 four; repeated picks of the same bit cancel out.
    const int flips = 1 + round % 4;
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(keep, data.size() - 1)(random);
      data[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
  }
  return data;
}

void expect_damage_handled(decode_function decode, const std::vector<bytes>& seeds, int rounds, unsigned random_seed,
                           std::size_t keep) {
  std::mt19937 random(random_seed);
  for (int round = 0; round < rounds; ++round) {
    const decoded out =
        decode_with(decode, mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], round, random, keep));
    // An error is an acceptable answer to damage, so only successes are examined.
    if (out.result.is_ok()) {
      EXPECT_FALSE(out.sink.frames.empty()) << "round " << round;
      expect_complete_frames(out.sink);
    }
  }
}

}  // namespace veskador::testing
