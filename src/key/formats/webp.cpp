// SPDX-License-Identifier: MIT
#include "key/formats/decoders.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "support/byte_order.hpp"
#include "support/c_handle.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

status from_vp8(VP8StatusCode code, const char* what) {
  const std::string prefix = std::string("WebP ") + what + ": ";
  switch (code) {
    case VP8_STATUS_OK:
      return status::ok();
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return status::unsupported(prefix + "unsupported feature");
    case VP8_STATUS_OUT_OF_MEMORY:
      return status::out_of_memory(prefix + "out of memory");
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return status::corrupt(prefix + "truncated");
    default:
      return status::corrupt(prefix + "damaged data (libwebp status " + std::to_string(static_cast<int>(code)) + ")");
  }
}

// Releases whatever libwebp attached to a decoder configuration's output,
// which is ours.
using output_release = c_handle<WebPDecBuffer, WebPFreeDecBuffer>;
using anim_decoder_handle = c_handle<WebPAnimDecoder, WebPAnimDecoderDelete>;
// Releases what libwebp attached to an iterator of ours.
using iterator_release = c_handle<WebPIterator, WebPDemuxReleaseIterator>;
using demuxer_handle = c_handle<WebPDemuxer, WebPDemuxDelete>;

// WebPAnimDecoderNew answers damage and failed allocations alike, with
// nothing. A container that the demuxer reads by itself is not damaged, so
// then the decoder's own allocations (two canvases) failed.
status why_no_anim_decoder(const WebPData& whole) {
  const demuxer_handle demuxer(WebPDemux(&whole));
  if (!demuxer) return status::corrupt("WebP animation: damaged or truncated container");
  return status::out_of_memory("WebP animation: out of memory");
}

// WebPAnimDecoderGetNext does not say why a frame failed. Decoding the frame
// by itself does: damage fails again, while a frame that decodes alone
// failed for memory.
status why_frame_failed(const WebPAnimDecoder* decoder, int index) {
  WebPIterator iterator;
  if (!WebPDemuxGetFrame(WebPAnimDecoderGetDemuxer(decoder), index, &iterator)) {
    return status::corrupt("WebP animation: frame missing");
  }
  const iterator_release release_iterator(&iterator);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return status::unsupported("WebP library version mismatch");
  config.output.colorspace = MODE_RGBA;
  const output_release release_output(&config.output);
  const status alone = from_vp8(WebPDecode(iterator.fragment.bytes, iterator.fragment.size, &config), "frame");
  return alone.is_ok() ? status::out_of_memory("WebP animation: out of memory") : alone;
}

// Hands a decoded frame to the sink, up to the row after which it has
// enough; its callers then stop at once.
void deliver_rows(const std::uint8_t* pixels, const image_shape& shape, std::size_t stride, frame_sink& sink) {
  const std::size_t row = *row_size(shape);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    sink.put_row(std::span<const std::uint8_t>(pixels + y * stride, row));
    if (sink.has_enough()) return;
  }
}

// One still picture, RGB or RGBA as the bitstream says, decoded whole
// into a buffer of our own.
status decode_still(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features, frame_sink& sink) {
  image_shape shape;
  shape.width = static_cast<std::uint32_t>(features.width);
  shape.height = static_cast<std::uint32_t>(features.height);
  shape.format = features.has_alpha ? pixel_format::rgba : pixel_format::rgb;
  shape.bit_depth = 8;
  const std::optional<std::size_t> row = row_size(shape);
  if (!row || *row == 0 || shape.height == 0 || *row > SIZE_MAX / shape.height) {
    return status::corrupt("WebP picture size out of range");
  }
  if (status st = sink.begin_frame(shape); !st.is_ok()) return st;

  const std::size_t size = *row * shape.height;
  const memory_reservation reserved(size);
  const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return status::unsupported("WebP library version mismatch");
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(*row);
  config.output.u.RGBA.size = size;
  const output_release release(&config.output);

  if (status st = from_vp8(WebPDecode(data.data(), data.size(), &config), "decode"); !st.is_ok()) return st;
  if (config.output.width != features.width || config.output.height != features.height) {
    return status::corrupt("WebP picture size differs from its header");
  }
  deliver_rows(pixels.get(), shape, *row, sink);
  return status::ok();
}

// Hands over a frame that is not decoded: where it lies on the canvas, how
// long it shows, how it is disposed of and blended, whether it has alpha,
// then its coded data (alpha and image chunks).
void add_coded_frame(const WebPIterator& frame, frame_sink& sink) {
  std::vector<std::uint8_t> detail{'C'};
  for (const int value : {frame.x_offset, frame.y_offset, frame.width, frame.height, frame.duration}) {
    put_be32(detail, static_cast<std::uint32_t>(value));
  }
  detail.push_back(static_cast<std::uint8_t>(frame.dispose_method));
  detail.push_back(static_cast<std::uint8_t>(frame.blend_method));
  detail.push_back(frame.has_alpha ? 1 : 0);
  sink.add_detail(detail);
  sink.add_detail(std::span(frame.fragment.bytes, frame.fragment.size));
}

// An animation: every frame composited on the canvas, delivered as RGBA,
// for as long as the sink wants pixels; the frames after that as their
// coded data. Details: the loop count, then each decoded frame's end time
// in milliseconds.
status decode_animation(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features, frame_sink& sink) {
  image_shape shape;
  shape.width = static_cast<std::uint32_t>(features.width);
  shape.height = static_cast<std::uint32_t>(features.height);
  shape.format = pixel_format::rgba;
  shape.bit_depth = 8;
  if (shape.width == 0 || shape.height == 0) return status::corrupt("WebP canvas size out of range");
  // The decoder allocates its canvas when it is made, so the first frame is
  // announced before that.
  if (status st = sink.begin_frame(shape); !st.is_ok()) return st;
  // The decoder keeps two canvases: the one it composes and the last one.
  const memory_reservation reserved(std::uint64_t{shape.width} * shape.height * 4 * 2);

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return status::unsupported("WebP library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData whole{data.data(), data.size()};
  const anim_decoder_handle decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder) return why_no_anim_decoder(whole);

  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return status::corrupt("WebP animation: no information");
  if (info.canvas_width != shape.width || info.canvas_height != shape.height) {
    return status::corrupt("WebP animation: canvas size differs from its header");
  }
  std::vector<std::uint8_t> detail{'L'};
  put_be32(detail, info.loop_count);
  sink.add_detail(detail);

  const std::size_t stride = *row_size(shape);
  std::uint32_t frames = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    if (frames > 0) {
      if (!sink.wants_pixels(shape)) break;
      if (status st = sink.begin_frame(shape); !st.is_ok()) return st;
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
      return why_frame_failed(decoder.get(), static_cast<int>(frames) + 1);
    }
    if (canvas == nullptr) return status::corrupt("WebP animation: damaged frame");
    deliver_rows(canvas, shape, stride, sink);
    if (sink.has_enough()) return status::ok();
    detail.assign({'T'});
    put_be32(detail, static_cast<std::uint32_t>(timestamp));
    sink.add_detail(detail);
    ++frames;
  }
  const WebPDemuxer* demuxer = WebPAnimDecoderGetDemuxer(decoder.get());
  while (frames < info.frame_count) {
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer, static_cast<int>(frames) + 1, &frame)) {
      return status::corrupt("WebP animation: frame missing");
    }
    const iterator_release release_frame(&frame);
    add_coded_frame(frame, sink);
    ++frames;
  }
  if (frames == 0) return status::corrupt("WebP animation: frames missing");
  return status::ok();
}

}  // namespace

status decode_webp(std::span<const std::uint8_t> data, frame_sink& sink) {
  WebPBitstreamFeatures features;
  if (status st = from_vp8(WebPGetFeatures(data.data(), data.size(), &features), "header"); !st.is_ok()) return st;
  if (features.width <= 0 || features.height <= 0) return status::corrupt("WebP picture size out of range");
  const status decoded =
      features.has_animation ? decode_animation(data, features, sink) : decode_still(data, features, sink);
  if (!decoded.is_ok() || sink.has_enough()) return decoded;
  // The picture is the RIFF chunk, padded to an even size; libwebp reads
  // nothing after it, which follows the picture. (A bare VP8/VP8L stream
  // without RIFF is not sniffed as WebP.)
  if (data.size() >= 12 && starts_with(data, "RIFF")) {
    const std::uint64_t riff = le32(data, 4);
    const std::uint64_t end = 8 + riff + (riff & 1);
    if (end < data.size()) add_bytes_after_end(data.subspan(static_cast<std::size_t>(end)), sink);
  }
  return status::ok();
}

}  // namespace veskador
