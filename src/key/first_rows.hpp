// SPDX-License-Identifier: MIT
// first_rows: what tells a picture apart from nearly every other for a
// fraction of its decoding: the first frame's layout as its header states
// it (width, height, pixel format, bit depth) and a digest of its first
// rows, byte for byte as the whole decode delivers them.
//
// Two files with the same samples always have the same first-rows key, so
// a file whose first-rows key no other file shares has no copy, and only
// files whose first-rows keys meet need their whole keys (content_key.hpp)
// compared. How many rows count follows from the samples alone: at least
// first_rows_least, the rows that the formats decode together (a JPEG's
// MCU rows, a TIFF's strips), and on until a row differs from the first
// one, so that pictures that begin with rows of one colour (a sky, a scan's
// white margin, a letterbox, a status bar) are told apart by what follows;
// a frame shorter than that, or of at most 65,536 pixels, counts whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "key/content_key.hpp"
#include "key/digest.hpp"
#include "key/formats/pixels.hpp"
#include "support/status.hpp"

namespace veskador {

inline constexpr std::uint32_t first_rows_least = 64;

// A first frame of at most this many pixels counts whole, its rows taken
// as one digest (the one the whole key holds of its samples): stopping
// early would save little of a small picture, and a copy of it would need
// a second decode.
inline constexpr std::uint64_t first_rows_whole_frame_pixels = std::uint64_t{1} << 16;

struct first_rows_key {
  digest_bytes digest{};  // BLAKE3-256 of the layout and the rows

  bool operator==(const first_rows_key&) const = default;
};

// The sink that makes a first-rows key: it takes the first frame's shape
// and rows and has enough (frame_sink::has_enough) once the rows the rule
// above asks for are in, or the first frame is whole. Refuses frames over
// the pixel limit as the whole key does.
class first_rows_sink : public frame_sink {
 public:
  status begin_frame(const image_shape& shape) override;
  bool wants_pixels(const image_shape& shape) override;
  void put_row(std::span<const std::uint8_t> row) override;
  void add_detail(std::span<const std::uint8_t>) override {}
  bool has_enough() const override { return enough_; }

  // After the decoder returned ok: the key, or corrupt when the decoder
  // stopped before the rows the rule asks for.
  status finish(first_rows_key& out);
  // The rows digested so far.
  std::uint32_t rows() const { return rows_; }
  // Whether the first frame (begun) counts whole (first_rows_whole_frame_pixels).
  bool whole_frame() const { return whole_frame_; }
  // For a frame that counts whole, given none of its rows: the key from
  // `rows_digest`, the BLAKE3-256 of all its rows (image_key::samples of
  // the same decode). Corrupt when the frame does not count whole.
  status finish_with_rows_digest(const digest_bytes& rows_digest, first_rows_key& out);

 private:
  digest digest_;
  digest rows_digest_;  // of a frame that counts whole
  std::vector<std::uint8_t> first_row_;
  std::size_t row_bytes_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t rows_ = 0;
  bool begun_ = false;
  bool whole_frame_ = false;
  bool differed_ = false;  // a row after the first differs from it
  bool enough_ = false;
  bool broken_ = false;  // a decoder broke its contract
};

// The first-rows key of the bytes of one file: ok with `out` filled, or
// the decoder's status as key_of_data gives it (not_recognised or too_large
// for no picture; corrupt, unsupported or out_of_memory for a file that
// cannot be read as far as its first rows).
status first_rows_of_data(std::span<const std::uint8_t> data, first_rows_key& out);

// The same of a file that start_reading opened (and, for a file not kept
// open, finish_reading read): a file kept open is read only as far as its
// decoder needs for the first rows, and must not have changed meanwhile.
status first_rows_of_file(const picture_file& file, first_rows_key& out);

}  // namespace veskador
