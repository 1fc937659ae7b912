// SPDX-License-Identifier: MIT
// QOI decoder, written by hand for hostile input. The pixels are decoded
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
#include <string_view>
#include <vector>

#include "key/formats/after_picture.hpp"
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

}  // namespace

status decode_qoi(std::span<const std::uint8_t> data, frame_sink& sink) {
  if (data.size() < header_size) return status::corrupt("QOI header truncated");
  if (!starts_with(data, qoi_signature)) return status::not_recognised();
  const std::uint32_t width = be32(data, 4);
  const std::uint32_t height = be32(data, 8);
  const unsigned channels = data[12];
  if (channels != 3 && channels != 4) return status::corrupt("QOI channel count is not 3 or 4");
  if (data[13] > 1) return status::corrupt("QOI colour space is unknown");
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
  if (data.size() - header_size < end_mark.size() || (pixels + 61) / 62 > data.size() - header_size - end_mark.size()) {
    return status::corrupt("QOI data too short for the picture");
  }

  std::vector<std::uint8_t> row(*row_bytes);
  std::array<rgba, 64> seen{};
  for (rgba& p : seen) p.a = 0;
  rgba px;
  std::uint32_t run = 0;      // further pixels the last run op repeats
  bool hidden_alpha = false;  // a 3-channel file's pixel with alpha below 255
  std::size_t pos = header_size;
  const auto take = [&](std::size_t n) { return data.size() - pos >= n; };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = row.data();
    for (std::uint32_t x = 0; x < width; ++x) {
      if (run > 0) {
        --run;
      } else {
        if (!take(1)) return status::corrupt("QOI data truncated");
        const std::uint8_t op = data[pos++];
        if (op == op_rgb || op == op_rgba) {
          const std::size_t n = op == op_rgb ? 3 : 4;
          if (!take(n)) return status::corrupt("QOI data truncated");
          px.r = data[pos];
          px.g = data[pos + 1];
          px.b = data[pos + 2];
          if (n == 4) px.a = data[pos + 3];
          pos += n;
        } else if ((op & 0xc0) == op_index) {
          px = seen[op];
        } else if ((op & 0xc0) == op_diff) {
          px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
          px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
          px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
        } else if ((op & 0xc0) == op_luma) {
          if (!take(1)) return status::corrupt("QOI data truncated");
          const std::uint8_t second = data[pos++];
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
    sink.put_row(row);
    // Enough: no end mark is looked for, no coded data nor bytes after the
    // end handed over.
    if (sink.has_enough()) return status::ok();
  }
  if (run > 0) return status::corrupt("QOI run goes past the last pixel");
  if (!take(end_mark.size()) ||
      !std::equal(end_mark.begin(), end_mark.end(), data.begin() + static_cast<std::ptrdiff_t>(pos))) {
    return status::corrupt("QOI end mark missing");
  }
  if (hidden_alpha) {
    constexpr std::string_view label = "QOI data with alpha in 3 channels";
    sink.begin_detail(label.size() + (pos - header_size));
    sink.add_detail_part({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    sink.add_detail_part(data.subspan(header_size, pos - header_size));
  }
  add_bytes_after_end(data.subspan(pos + end_mark.size()), sink);
  return status::ok();
}

}  // namespace veskador
