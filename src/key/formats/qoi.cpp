// SPDX-License-Identifier: MIT
// QOI decoder, written by hand for hostile input. The file is read as it
// is decoded, a window of its ops at a time, and the pixels are decoded
// straight into one row buffer and streamed to the sink row by row.
//
// A 3-channel file is delivered as 8-bit RGB, a 4-channel one as 8-bit
// RGBA, whatever its alpha values. The channel count only says what the
// data are meant for: a 3-channel file's data can still give a pixel an
// alpha (an RGBA op, or an index to a slot not yet filled, whose alpha is
// 0), and a reader that asks for four channels then shows it. So when any
// pixel's alpha is not 255, the coded data go to the sink after the rows as
// a detail. The colour space byte (sRGB with linear alpha, or all linear)
// says how the samples are meant, not what they are, so it is checked to be
// 0 or 1 and otherwise ignored: the same samples in a PNG are the same
// picture.
//
// The data must describe exactly width x height pixels and then end with
// the 8-byte end mark: a stream that runs out first, a run that goes past
// the last pixel or a missing end mark is corrupt. Bytes after the end mark
// go to the sink as bytes after the end (after_picture.hpp).
#include "key/formats/decoders.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/buffered_reader.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"

namespace veskador {
namespace {

constexpr std::size_t header_size = 14;
constexpr std::array<std::uint8_t, 8> end_mark = {0, 0, 0, 0, 0, 0, 0, 1};

constexpr std::uint8_t op_rgb = 0xfe;
constexpr std::uint8_t op_rgba = 0xff;
constexpr std::uint8_t op_index = 0x00;  // tags in the top two bits
constexpr std::uint8_t op_diff = 0x40;
constexpr std::uint8_t op_luma = 0x80;  // and 0xc0: run

struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

std::size_t hash(const rgba& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64; }

// What the decoder carries from one op to the next.
struct decoder_state {
  std::array<rgba, 64> seen{};
  rgba px;
  std::uint32_t run = 0;      // further pixels the last run op repeats
  bool hidden_alpha = false;  // a 3-channel file's pixel with alpha below 255
  bool truncated = false;     // an op ran past the end of the file
};

// Decodes the pixels of a row from `x` on into `out`, from the ops in
// `ops` from `pos` on, for as long as the longest op (5 bytes) surely fits
// or, with `last` (`ops` ends the file), to the end of the row: returns
// where it stopped, with `pos` after the ops it took.
template <bool last, unsigned channels>
std::uint32_t decode_pixels(decoder_state& state, std::span<const std::uint8_t> ops, std::size_t& pos,
                            std::uint8_t* out, std::uint32_t x, std::uint32_t width) {
  std::array<rgba, 64> seen = state.seen;
  rgba px = state.px;
  std::uint32_t run = state.run;
  bool hidden_alpha = state.hidden_alpha;
  std::size_t at = pos;
  const std::size_t sure = last ? ops.size() : ops.size() - std::min<std::size_t>(ops.size(), 4);
  out += std::size_t{x} * channels;
  for (; x < width; ++x) {
    if (run > 0) {
      --run;
    } else {
      if (at >= sure) {
        if (!last) break;
        state.truncated = true;
        break;
      }
      const std::size_t left = ops.size() - at;
      const std::uint8_t op = ops[at++];
      if (op == op_rgb || op == op_rgba) {
        const std::size_t n = op == op_rgb ? 3 : 4;
        if (last && left - 1 < n) {
          state.truncated = true;
          break;
        }
        px.r = ops[at];
        px.g = ops[at + 1];
        px.b = ops[at + 2];
        if (n == 4) px.a = ops[at + 3];
        at += n;
      } else if ((op & 0xc0) == op_index) {
        px = seen[op];
      } else if ((op & 0xc0) == op_diff) {
        px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
        px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
        px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
      } else if ((op & 0xc0) == op_luma) {
        if (last && left < 2) {
          state.truncated = true;
          break;
        }
        const std::uint8_t second = ops[at++];
        const int dg = (op & 0x3f) - 32;
        px.r = static_cast<std::uint8_t>(px.r + dg + ((second >> 4) & 15) - 8);
        px.g = static_cast<std::uint8_t>(px.g + dg);
        px.b = static_cast<std::uint8_t>(px.b + dg + (second & 15) - 8);
      } else {  // run: this pixel and (op & 0x3f) more
        run = op & 0x3fu;
      }
      seen[hash(px)] = px;
    }
    *out++ = px.r;
    *out++ = px.g;
    *out++ = px.b;
    if (channels == 4) {
      *out++ = px.a;
    } else {
      hidden_alpha = hidden_alpha || px.a != 255;
    }
  }
  state.seen = seen;
  state.px = px;
  state.run = run;
  state.hidden_alpha = hidden_alpha;
  pos = at;
  return x;
}

}  // namespace

status decode_qoi(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_qoi_streaming(source, sink);
}

status decode_qoi_streaming(const byte_source& source, frame_sink& sink) {
  const std::uint64_t size = source.size();
  std::array<std::uint8_t, header_size> header{};
  if (size < header_size) return status::corrupt("QOI header truncated");
  if (status s = source.read_at(0, header); !s.is_ok()) return s;
  if (!starts_with(header, qoi_signature)) return status::not_recognised();
  const std::uint32_t width = be32(header, 4);
  const std::uint32_t height = be32(header, 8);
  const unsigned channels = header[12];
  if (channels != 3 && channels != 4) return status::corrupt("QOI channel count is not 3 or 4");
  if (header[13] > 1) return status::corrupt("QOI colour space is unknown");
  if (width == 0 || height == 0) return status::corrupt("QOI picture size is 0");

  image_shape shape;
  shape.width = width;
  shape.height = height;
  shape.format = channels == 4 ? pixel_format::rgba : pixel_format::rgb;
  const std::optional<std::size_t> row_bytes = row_size(shape);
  if (!row_bytes) return status::too_large("QOI row too wide");
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
  // One op byte gives at most 62 pixels: data too short for the size are
  // found cut short before a row is allocated.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (size - header_size < end_mark.size() || (pixels + 61) / 62 > size - header_size - end_mark.size()) {
    return status::corrupt("QOI data too short for the picture");
  }

  std::vector<std::uint8_t> row(*row_bytes);
  decoder_state state;
  for (rgba& p : state.seen) p.a = 0;
  // The ops, a window of them at a time: when fewer bytes than the longest
  // op are left in it, the rest is moved to its front and it is filled
  // again from the file, twice as much each time up to 64 KiB, so that a
  // decode stopped early has read little more than it took.
  buffered_reader in(source);
  in.seek(header_size);
  std::vector<std::uint8_t> window(std::size_t{64} << 10);
  std::size_t fill = 256;                                          // what the window is filled to next, doubling
  std::span<const std::uint8_t> ops = std::span(window).first(0);  // the window's bytes
  std::size_t pos = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width;) {
      if (ops.size() - pos < 5 && in.left() > 0) {
        const std::size_t kept = ops.size() - pos;
        std::memmove(window.data(), ops.data() + pos, kept);
        fill = std::min(2 * fill, window.size());
        const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(fill - kept, in.left()));
        if (status s = in.read(std::span(window).subspan(kept, more)); !s.is_ok()) return s;
        ops = std::span(window).first(kept + more);
        pos = 0;
      }
      const bool last = in.left() == 0;  // the window holds the rest of the file
      if (channels == 4) {
        x = last ? decode_pixels<true, 4>(state, ops, pos, row.data(), x, width)
                 : decode_pixels<false, 4>(state, ops, pos, row.data(), x, width);
      } else {
        x = last ? decode_pixels<true, 3>(state, ops, pos, row.data(), x, width)
                 : decode_pixels<false, 3>(state, ops, pos, row.data(), x, width);
      }
      if (state.truncated) return status::corrupt("QOI data truncated");
    }
    sink.put_row(row);
    // Enough: no end mark is looked for, no coded data nor bytes after the
    // end handed over.
    if (sink.has_enough()) return status::ok();
  }
  if (state.run > 0) return status::corrupt("QOI run goes past the last pixel");
  const std::uint64_t end = in.pos() - (ops.size() - pos);  // of the ops
  std::array<std::uint8_t, end_mark.size()> mark{};
  if (size - end < mark.size()) return status::corrupt("QOI end mark missing");
  if (status s = source.read_at(end, mark); !s.is_ok()) return s;
  if (mark != end_mark) return status::corrupt("QOI end mark missing");
  if (state.hidden_alpha) {
    constexpr std::string_view label = "QOI data with alpha in 3 channels";
    const auto tag = std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    if (status s = add_detail_from(source, header_size, end - header_size, sink, tag); !s.is_ok()) return s;
  }
  return add_bytes_after_end_from(source, end + end_mark.size(), sink);
}

}  // namespace veskador
