// SPDX-License-Identifier: MIT
// checking_sink: a frame_sink for fuzz targets that holds a decoder to the
// contract in pixels.hpp and aborts at the first breach, so that libFuzzer
// keeps the input that caused it.
//
// It refuses frames the way the real sink does (empty, over the pixel
// limit, past the decoding budget), so that a decoder is never asked to
// decode more than veskador would let it, and reads every byte of every row
// so that AddressSanitizer sees a row that is shorter than it claims. Given
// a number of rows, it has enough after that many (has_enough), and then
// holds the decoder to stopping at once.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "key/content_key.hpp"
#include "key/formats/pixels.hpp"
#include "key/sniff.hpp"

namespace veskador::fuzzing {

[[noreturn]] inline void breach(const char* what) {
  std::fprintf(stderr, "decoder contract broken: %s\n", what);
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) breach(what);
}

class checking_sink : public frame_sink {
 public:
  // Has enough after `rows` rows (0: never).
  explicit checking_sink(std::uint64_t rows = 0) : enough_after_(rows) {}

  status begin_frame(const image_shape& shape) override {
    require(!has_enough(), "begin_frame after the sink had enough");
    require(!refused_, "begin_frame after a refused frame");
    require(!budget_spent_, "begin_frame after wants_pixels said no");
    require(frames_ == 0 || asked_, "a later frame announced without asking wants_pixels");
    asked_ = false;
    require(rows_left_ == 0, "a frame announced before the last one was complete");
    const std::uint8_t depth = shape.bit_depth;
    require(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16, "bit depth not 1, 2, 4, 8 or 16");
    if (shape.format == pixel_format::palette) {
      require(!shape.palette.empty() && shape.palette.size() % 4 == 0 && shape.palette.size() <= 4 * 256,
              "palette not 1 to 256 RGBA entries");
      require(depth <= 8, "palette indices wider than 8 bits");
    } else {
      require(shape.palette.empty(), "palette on a picture that is not a palette picture");
    }
    if (shape.width == 0 || shape.height == 0) return refuse(status::corrupt("empty frame"));
    if (std::uint64_t{shape.width} * shape.height > max_image_pixels) return refuse(status::too_large("limit"));
    const auto size = row_size(shape);
    if (!size) return refuse(status::too_large("row size overflows"));
    row_bytes_ = *size;
    rows_left_ = shape.height;
    sample_limit_ = depth < 8 ? 1u << depth : 256;
    ++frames_;
    decoded_pixels_ += std::uint64_t{shape.width} * shape.height;
    return status::ok();
  }

  // Keeps the budget the way the real sink does.
  bool wants_pixels(const image_shape& shape) override {
    require(!has_enough(), "wants_pixels after the sink had enough");
    require(!refused_, "wants_pixels after a refused frame");
    require(frames_ > 0, "wants_pixels asked for the first frame");
    require(rows_left_ == 0, "wants_pixels asked before the last frame was complete");
    if (std::uint64_t{shape.width} * shape.height > max_decoded_pixels - decoded_pixels_) budget_spent_ = true;
    asked_ = !budget_spent_;
    return asked_;
  }

  void put_row(std::span<const std::uint8_t> row) override {
    require(!has_enough(), "put_row after the sink had enough");
    require(!refused_, "put_row after a refused frame");
    require(rows_left_ > 0, "more rows than the frame's height");
    require(row.size() == row_bytes_, "row of the wrong size");
    --rows_left_;
    ++rows_;
    scratch_.resize(row.size());
    std::memcpy(scratch_.data(), row.data(), row.size());  // reads every byte
    if (sample_limit_ < 256) {
      for (std::uint8_t sample : scratch_) require(sample < sample_limit_, "sample above its bit depth");
    }
  }

  void add_detail(std::span<const std::uint8_t> bytes) override {
    require(!has_enough(), "add_detail after the sink had enough");
    scratch_.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(scratch_.data(), bytes.data(), bytes.size());
  }

  bool has_enough() const override { return enough_after_ != 0 && rows_ >= enough_after_; }

  // Checks what the decoder returned against what it delivered.
  // `whole_ok` says the same file decoded to its end without a stop.
  void check_result(const status& result, bool whole_ok = false) const {
    if (has_enough()) {
      // Stopped: ok, or corrupt where a part the headers state runs past
      // the end of the file, which the whole decode finds too.
      require(
          result.is_ok() || result.which() == status::code::corrupt || result.which() == status::code::out_of_memory,
          "neither ok nor corrupt after the sink had enough");
      require(result.is_ok() || !whole_ok, "a stopped decode refused a file the whole decode took");
      return;
    }
    if (refused_) {
      require(result.which() == refusal_, "decoder did not return the sink's refusal");
      return;
    }
    if (result.is_ok()) {
      require(frames_ > 0, "ok without a frame");
      require(rows_left_ == 0, "ok with the last frame incomplete");
    }
  }

 private:
  status refuse(status s) {
    refused_ = true;
    refusal_ = s.which();
    return s;
  }

  std::uint64_t enough_after_ = 0;
  std::uint64_t rows_ = 0;  // rows delivered, of every frame
  std::size_t row_bytes_ = 0;
  std::uint32_t rows_left_ = 0;
  unsigned sample_limit_ = 256;
  std::uint64_t frames_ = 0;
  std::uint64_t decoded_pixels_ = 0;
  bool asked_ = false;         // wants_pixels said yes for the next frame
  bool budget_spent_ = false;  // wants_pixels said no
  bool refused_ = false;
  status::code refusal_ = status::code::ok;
  std::vector<std::uint8_t> scratch_;
};

// The body of a decoder's fuzz target: inputs the sniffing table would not
// hand to `decode` are skipped, the rest decoded into a checking_sink, then
// again into one that has enough after a number of rows the input's last
// byte chooses.
inline int fuzz_decoder(image_format format, decode_function decode, const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (sniff_format(bytes.first(std::min(size, tiff_sniff_size))) != format) return -1;  // not kept in the corpus
  checking_sink sink;
  const status whole = decode(bytes, sink);
  sink.check_result(whole);
  checking_sink stopping(1 + bytes.back() % 67);
  stopping.check_result(decode(bytes, stopping), whole.is_ok());
  return 0;
}

}  // namespace veskador::fuzzing
