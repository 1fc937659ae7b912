// SPDX-License-Identifier: MIT
// pixels: what a decoder hands over about a picture.
//
// Every decoder describes each frame with an `image_shape` and then delivers
// its rows, top to bottom, to a `frame_sink`. The samples are the file's own
// pixel format, with no conversion beyond these fixed rules, which every
// decoder follows so that the same picture stored in two formats gives the
// same bytes:
//   - channels are interleaved in the order of `pixel_format`'s name
//     (grey, alpha / red, green, blue, alpha / cyan, magenta, yellow, black);
//   - a sample narrower than 8 bits takes one byte holding its own value
//     (a 1-bit sample is 0 or 1, a 4-bit one 0..15);
//   - a 16-bit sample takes two bytes, most significant byte first;
//   - a palette picture delivers indices, one byte each, and its colours go
//     in `image_shape::palette` as red, green, blue, alpha (255 when the
//     file gives no alpha).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/status.hpp"

namespace veskador {

enum class pixel_format : std::uint8_t { grey, grey_alpha, rgb, rgba, cmyk, palette };

// Number of interleaved samples in one pixel of `format`.
std::size_t channel_count(pixel_format format);

struct image_shape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pixel_format format = pixel_format::rgb;
  // Significant bits of each sample as the file stores it: 1, 2, 4, 8 or 16.
  std::uint8_t bit_depth = 8;
  // Palette entries, 4 bytes each (RGBA); empty unless format is palette.
  std::vector<std::uint8_t> palette;
};

// Bytes of one delivered row of `shape`, or nothing when that does not fit
// in memory arithmetic (a hostile header).
std::optional<std::size_t> row_size(const image_shape& shape);

// Receives a decoded picture. A decoder calls begin_frame for every frame
// it decodes, before it allocates or decodes anything of that frame, then
// put_row exactly `height` times with row_size(shape) bytes each, unless
// the sink says it has enough first (has_enough).
//
// The decoding work of one file is bounded: before it decodes any frame
// after the first, a decoder asks wants_pixels with that frame's shape.
// Once the answer is false it decodes no more frames. It hands over the
// rest of the file through add_detail instead: each remaining frame's coded
// data with every parameter that changes how that frame is shown (position,
// timing, disposal, blending, palette), at least one detail per frame so
// that their number counts; or, where its library cannot give one frame's
// coded data, the file's bytes from that frame on or all of them. Then it
// returns as it would after the last frame.
class frame_sink {
 public:
  virtual ~frame_sink() = default;

  // Announces the next frame. A status that is not ok (the picture is over
  // the pixel limit) means: decode nothing more, return that status.
  virtual status begin_frame(const image_shape& shape) = 0;

  // Whether a later frame of `shape` may still be decoded; false once it
  // would take the frames decoded from the file past what the sink allows,
  // and from then on.
  virtual bool wants_pixels(const image_shape& shape) = 0;

  // One row of the current frame. The bytes are only borrowed for the call.
  virtual void put_row(std::span<const std::uint8_t> row) = 0;

  // Whether the sink has all it needs of the file, such as the first rows
  // of a picture. A decoder asks after every put_row; once the answer is
  // true it stops at once: it decodes and delivers nothing more (no row,
  // frame or detail), releases everything it holds and returns ok, though
  // the frame is not complete. Damage met before then is reported as ever;
  // damage past that point is not looked for, but for a file cut short
  // where its format states how far its parts reach (PNG chunks, BMP pixel
  // data, TIFF strips and tiles, the boxes of a HEIF or JPEG XL container):
  // a decoder reads those headers, not what they enclose, and returns
  // corrupt for a part that runs past the end, as the whole decode would.
  // A sink that keeps the default never stops a decoder.
  virtual bool has_enough() const { return false; }

  // Bytes outside the samples that still change what is seen: a PNG's
  // transparent key colour, the compressed data of later animation frames
  // that are not decoded, a TIFF's photometric variant. Two pictures are
  // only the same when they give the same details in the same order.
  virtual void add_detail(std::span<const std::uint8_t> bytes) = 0;

  // A detail too large to hold at once (the rest of a large file), handed
  // over in parts: begin_detail announces its size, then add_detail_part
  // brings parts until exactly that many bytes have come, before any other
  // call. The same detail as add_detail with all the bytes at once. Unless
  // a sink overrides them, the parts are gathered and given to add_detail.
  virtual void begin_detail(std::uint64_t size);
  virtual void add_detail_part(std::span<const std::uint8_t> part);

 private:
  std::vector<std::uint8_t> gathered_;  // the parts so far
  std::uint64_t gathered_left_ = 0;     // bytes still to come
};

// A decoder: reads the whole file held in `data` and delivers its frames to
// `sink`. Returns ok only when every announced frame was delivered in full,
// or up to the row after which the sink said it had enough, and the decoder
// reported neither error nor warning about damaged data.
using decode_function = status (*)(std::span<const std::uint8_t> data, frame_sink& sink);

class byte_source;

// A decoder that reads the file from `source` as it goes, holding no more of
// it at a time than its library needs (a strip, a row, a read buffer), and
// otherwise does what the decode_function of its format does: the same
// frames, details and status for the same bytes, and the source's status
// when a read fails.
using streaming_decode_function = status (*)(const byte_source& source, frame_sink& sink);

}  // namespace veskador
