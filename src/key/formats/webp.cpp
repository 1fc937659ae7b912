// SPDX-License-Identifier: MIT
// WebP through libwebp. decode_webp hands libwebp the whole file:
// WebPDecode for a still picture, the animation decoder for an animation.
// decode_webp_streaming reads a still picture as it decodes it, with
// libwebp's incremental decoder, and hands over each row once that decoder
// has it final; an animation, which libwebp decodes from memory alone, it
// reads whole (its RIFF chunk). Both give the same answers: the header is
// read as far as WebPGetFeatures reads it, a file cut short within its
// RIFF chunk is found before decoding as WebPDecode finds it, and where
// the incremental decoder fails, WebPDecode given the whole file answers.
#include "key/formats/decoders.hpp"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux_types.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/byte_source.hpp"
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
using incremental_handle = c_handle<WebPIDecoder, WebPIDelete>;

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

// The frame of a still picture, RGB or RGBA as the bitstream says, and
// its row size; corrupt when it cannot be held in memory.
status still_shape(const WebPBitstreamFeatures& features, image_shape& shape, std::size_t& row) {
  shape.width = static_cast<std::uint32_t>(features.width);
  shape.height = static_cast<std::uint32_t>(features.height);
  shape.format = features.has_alpha ? pixel_format::rgba : pixel_format::rgb;
  shape.bit_depth = 8;
  const std::optional<std::size_t> size = row_size(shape);
  if (!size || *size == 0 || shape.height == 0 || *size > SIZE_MAX / shape.height) {
    return status::corrupt("WebP picture size out of range");
  }
  row = *size;
  return status::ok();
}

// A decoder configuration that writes RGB or RGBA, as `shape` says, into
// `pixels`, rows of `row` bytes.
status still_config(const image_shape& shape, std::size_t row, std::uint8_t* pixels, WebPDecoderConfig& config) {
  if (!WebPInitDecoderConfig(&config)) return status::unsupported("WebP library version mismatch");
  config.output.colorspace = shape.format == pixel_format::rgba ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = static_cast<int>(row);
  config.output.u.RGBA.size = row * shape.height;
  return status::ok();
}

// A still picture of `shape` (rows of `row` bytes), decoded whole from
// `data` by WebPDecode into `pixels`; corrupt when its size is not the one
// its header (`features`) stated.
status decode_still_into(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features,
                         const image_shape& shape, std::size_t row, std::uint8_t* pixels) {
  WebPDecoderConfig config;
  if (status st = still_config(shape, row, pixels, config); !st.is_ok()) return st;
  const output_release release(&config.output);
  if (status st = from_vp8(WebPDecode(data.data(), data.size(), &config), "decode"); !st.is_ok()) return st;
  if (config.output.width != features.width || config.output.height != features.height) {
    return status::corrupt("WebP picture size differs from its header");
  }
  return status::ok();
}

// One still picture decoded whole into a buffer of our own.
status decode_still(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features, frame_sink& sink) {
  image_shape shape;
  std::size_t row = 0;
  if (status st = still_shape(features, shape, row); !st.is_ok()) return st;
  if (status st = sink.begin_frame(shape); !st.is_ok()) return st;

  const std::size_t size = row * shape.height;
  const memory_reservation reserved(size);
  const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (status st = decode_still_into(data, features, shape, row, pixels.get()); !st.is_ok()) return st;
  deliver_rows(pixels.get(), shape, row, sink);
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

// Where the picture ends in a file that begins with `head` (at least its
// 12-byte RIFF header): the RIFF chunk, padded to an even size. libwebp
// reads nothing after it, which follows the picture.
std::uint64_t riff_end(std::span<const std::uint8_t> head) {
  const std::uint64_t riff = le32(head, 4);
  return 8 + riff + (riff & 1);
}

// The largest chunk size libwebp takes.
constexpr std::uint32_t max_chunk_payload = ~0u - 8 - 1;

// A file's header as WebPGetFeatures walks it: the RIFF header, then for
// an extended file the VP8X chunk and the chunks after it (ICC profile,
// alpha) up to the bitstream's chunk, then that chunk's header and its
// frame header.
struct header_walk {
  enum class kind {
    more,       // more than the bytes given are needed to tell: `reach` of them
    still,      // a still picture, its bitstream in the chunk at `chunk`
    animation,  // VP8X says so: libwebp reads no further
    other,      // what the walk does not follow: sizes libwebp refuses, a bitstream without a chunk header
  };
  kind what = kind::more;
  std::uint64_t reach = 0;  // the bytes needed (more), or those WebPGetFeatures reads (still)
  std::uint64_t chunk = 0;  // where the bitstream's chunk starts, when still
  std::uint32_t chunk_size = 0;
};

bool tag_is(std::span<const std::uint8_t> head, std::uint64_t at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
}

// The walk over `head`, the file's first bytes, with libwebp's own checks
// and arithmetic (32-bit sums of chunk sizes included), so that once it
// says still, WebPGetFeatures gives the same answer for `head` as for the
// whole file.
header_walk walk_header(std::span<const std::uint8_t> head) {
  header_walk w;
  // Whether `bytes` are more than the head holds.
  const auto beyond = [&](std::uint64_t bytes) {
    w.reach = bytes;
    return bytes > head.size();
  };
  const auto other = [&] {
    w.what = header_walk::kind::other;
    return w;
  };
  if (beyond(20)) return w;
  if (!tag_is(head, 0, "RIFF") || !tag_is(head, 8, "WEBP")) return other();
  const std::uint32_t riff = le32(head, 4);
  if (riff < 12 || riff > max_chunk_payload) return other();
  std::uint64_t at = 12;
  if (tag_is(head, at, "VP8X")) {
    if (le32(head, at + 4) != 10) return other();
    if (beyond(30)) return w;
    if ((le32(head, 20) & ANIMATION_FLAG) != 0) {
      w.what = header_walk::kind::animation;
      return w;
    }
    std::uint32_t total = 4 + 8 + 10;  // "WEBP" and the VP8X chunk
    at = 30;
    while (true) {
      if (beyond(at + 8)) return w;
      const std::uint32_t size = le32(head, at + 4);
      if (size > max_chunk_payload) return other();
      const std::uint32_t padded = (8 + size + 1) & ~1u;
      total += padded;
      if (total > riff) return other();
      if (tag_is(head, at, "VP8 ") || tag_is(head, at, "VP8L")) break;
      if (beyond(at + padded)) return w;
      at += padded;
    }
  }
  if (beyond(at + 8)) return w;
  const bool lossy = tag_is(head, at, "VP8 ");
  if (!lossy && !tag_is(head, at, "VP8L")) return other();
  w.chunk = at;
  w.chunk_size = le32(head, at + 4);
  if (w.chunk_size > riff - 12) return other();
  // The frame header: 10 bytes of VP8, 5 of VP8L.
  if (beyond(at + 8 + (lossy ? 10 : 5))) return w;
  w.what = header_walk::kind::still;
  return w;
}

// The most of a file read into memory for libwebp's memory decoders: as
// much as files of the formats read whole may hold (content_key.hpp).
constexpr std::uint64_t most_read_whole = std::uint64_t{2} << 30;

// The first `length` bytes of `source` decoded from memory by decode_webp.
status decode_in_memory(const byte_source& source, std::uint64_t length, frame_sink& sink) {
  if (length > most_read_whole) return status::unsupported("WebP file too large to read whole");
  const memory_reservation reserved(length);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  if (status s = source.read_at(0, data); !s.is_ok()) return s;
  return decode_webp(data, sink);
}

// What the still picture's decoder is given after the header, at least.
// Until slow_growth_rows rows are out, each read adds a sixteenth of what
// it has, since the decoder decodes all that it is given (a decode stopped
// after its first rows so reads and decodes little more than it needed);
// then the reads double, so that a whole file takes few calls of the
// decoder (a lossless one goes back to its last row kept after each).
constexpr std::size_t first_piece = std::size_t{4} << 10;
constexpr std::uint32_t slow_growth_rows = 256;

// How a lossy (VP8) bitstream is read as it is decoded. Its first
// partition holds every macroblock's modes and must be whole before the
// decoder gives a row; its token partition then holds the macroblock rows
// in order. So the decoder is given, at once, the file up to the end of the
// first partition and an estimate of the first rows' share of the tokens,
// then a couple of macroblock rows' worth (as an average) at a time.
struct lossy_reads {
  std::uint64_t first = 0;  // the bytes given at once
  std::uint64_t step = 0;   // then added at a time, while the sink may stop
};

// The macroblock rows given at once, and then at a time: the first rows'
// 64 are 4, the loop filter holds back one more.
constexpr std::uint64_t first_macroblock_rows = 6;
constexpr std::uint64_t step_macroblock_rows = 2;

// The reads for the VP8 bitstream whose chunk `walk` found in `data`, for
// a picture `height` rows high; nothing (zeros) when its frame tag does not
// describe a key frame whose first partition the chunk holds, which leaves
// the decoder to say what is wrong.
lossy_reads plan_lossy_reads(std::span<const std::uint8_t> data, const header_walk& walk, std::uint32_t height) {
  const std::uint64_t bits = walk.chunk + 8;
  if (data.size() < bits + 10 || height == 0) return {};
  const std::uint32_t tag = data[bits] | (std::uint32_t{data[bits + 1]} << 8) | (std::uint32_t{data[bits + 2]} << 16);
  if ((tag & 1) != 0) return {};  // not a key frame
  const std::uint64_t first_partition_end = bits + 10 + (tag >> 5);
  const std::uint64_t chunk_end = bits + walk.chunk_size;
  if (first_partition_end > chunk_end) return {};
  const std::uint64_t macroblock_rows = (std::uint64_t{height} + 15) / 16;
  const std::uint64_t per_row = (chunk_end - first_partition_end) / macroblock_rows;
  return {first_partition_end + first_macroblock_rows * per_row,
          std::max<std::uint64_t>(first_piece, step_macroblock_rows * per_row)};
}

// A still picture whose header `walk` took from `data`, the file's first
// bytes, decoded as the file is read: libwebp's incremental decoder is
// given the file from its start, more at each call, as WebPDecode would
// be given it whole (the bytes after the RIFF chunk too), and its rows go
// to the sink as soon as it has them final.
status decode_still_streaming(const byte_source& source, std::vector<std::uint8_t> data, const header_walk& walk,
                              const WebPBitstreamFeatures& features, frame_sink& sink) {
  image_shape shape;
  std::size_t row = 0;
  if (status st = still_shape(features, shape, row); !st.is_ok()) return st;
  if (status st = sink.begin_frame(shape); !st.is_ok()) return st;

  const std::uint64_t size = source.size();
  const std::size_t frame = row * shape.height;
  // The frame, and the file as far as the decoder takes it, mostly no
  // further than the RIFF chunk: room for that at once spares copies (the
  // memory is only touched as it is read).
  const std::uint64_t file = std::min(size, riff_end(data));
  const memory_reservation reserved(frame + file);
  const auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(frame);
  data.reserve(static_cast<std::size_t>(file));
  // What WebPDecode finds before it decodes, given the whole file: the RIFF
  // chunk or the bitstream's chunk running past its end. (The walk has
  // found the frame header within it.)
  if (le32(data, 4) > size - 8 || walk.chunk + 8 + walk.chunk_size > size) {
    return from_vp8(VP8_STATUS_NOT_ENOUGH_DATA, "decode");
  }

  const lossy_reads lossy =
      tag_is(data, walk.chunk, "VP8 ") ? plan_lossy_reads(data, walk, shape.height) : lossy_reads{};
  if (lossy.first > data.size()) {
    const std::size_t have = data.size();
    data.resize(static_cast<std::size_t>(std::min(size, lossy.first)));
    if (status s = source.read_at(have, std::span(data).subspan(have)); !s.is_ok()) return s;
  }

  std::uint32_t delivered = 0;
  // Where the incremental decoder fails, WebPDecode given the whole file
  // has the last word, as the two tell some damage apart differently
  // (libwebp 1.5 answers damaged alpha with out of memory in one and not in
  // the other): the file is read on, decoded again whole into the frame,
  // and its rows from the first one not yet delivered go to the sink. A
  // file too large to hold gets the incremental decoder's answer, `own`.
  const auto decode_whole = [&](status own) -> status {
    if (size > most_read_whole) return own;
    const std::size_t have = data.size();
    data.resize(static_cast<std::size_t>(size));
    if (status s = source.read_at(have, std::span(data).subspan(have)); !s.is_ok()) return s;
    if (status st = decode_still_into(data, features, shape, row, pixels.get()); !st.is_ok()) return st;
    for (; delivered < shape.height; ++delivered) {
      sink.put_row(std::span<const std::uint8_t>(pixels.get() + std::size_t{delivered} * row, row));
      if (sink.has_enough()) break;
    }
    return status::ok();
  };

  WebPDecoderConfig config;
  if (status st = still_config(shape, row, pixels.get(), config); !st.is_ok()) return st;
  const output_release release(&config.output);
  incremental_handle decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return status::out_of_memory("WebP decode: out of memory");
  while (true) {
    const VP8StatusCode code = WebPIUpdate(decoder.get(), data.data(), data.size());
    if (code != VP8_STATUS_OK && code != VP8_STATUS_SUSPENDED) {
      decoder.reset();
      // It says it was aborted when it could not finish a row (its alpha
      // damaged).
      return decode_whole(from_vp8(code == VP8_STATUS_USER_ABORT ? VP8_STATUS_BITSTREAM_ERROR : code, "decode"));
    }
    // The rows above last_y are final: the lossy decoder's upsampling and
    // filtering no longer change them.
    int last_y = 0, width = 0, height = 0;
    if (WebPIDecGetRGB(decoder.get(), &last_y, &width, &height, nullptr) != nullptr &&
        (code == VP8_STATUS_OK || last_y > static_cast<int>(delivered))) {
      if (width != features.width || height != features.height) {
        decoder.reset();
        return decode_whole(status::corrupt("WebP picture size differs from its header"));
      }
      for (; static_cast<int>(delivered) < last_y; ++delivered) {
        sink.put_row(std::span<const std::uint8_t>(pixels.get() + std::size_t{delivered} * row, row));
        if (sink.has_enough()) return status::ok();
      }
    }
    if (code == VP8_STATUS_OK) break;
    const std::size_t have = data.size();
    if (have == size) {
      decoder.reset();
      return decode_whole(from_vp8(VP8_STATUS_NOT_ENOUGH_DATA, "decode"));
    }
    // The decoder decodes every row the data it has allow: while a sink
    // that stops early may still stop, it gets a little more at a time;
    // past that, twice what it has.
    const std::uint64_t more = delivered >= slow_growth_rows ? have : lossy.step != 0 ? lossy.step : have / 16;
    const std::uint64_t piece = std::min<std::uint64_t>(std::max<std::uint64_t>(first_piece, more), size - have);
    data.resize(have + static_cast<std::size_t>(piece));
    if (status s = source.read_at(have, std::span(data).subspan(have)); !s.is_ok()) return s;
  }
  if (delivered != shape.height) return decode_whole(status::corrupt("WebP decode: rows missing"));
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
  // (A bare VP8/VP8L stream without RIFF is not sniffed as WebP.)
  if (data.size() >= 12 && starts_with(data, "RIFF")) {
    const std::uint64_t end = riff_end(data);
    if (end < data.size()) add_bytes_after_end(data.subspan(static_cast<std::size_t>(end)), sink);
  }
  return status::ok();
}

status decode_webp_streaming(const byte_source& source, frame_sink& sink) {
  // The header, read until the walk can tell what the file holds.
  const std::uint64_t size = source.size();
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)));
  if (status s = source.read_at(0, head); !s.is_ok()) return s;
  header_walk walk = walk_header(head);
  while (walk.what == header_walk::kind::more && head.size() < size && walk.reach <= most_read_whole) {
    // A header past the first read (a large ICC profile, or alpha, which
    // may be stored as it is): the bytes read are kept for the decoder,
    // which takes the file from its start. Room for the RIFF chunk at once
    // spares copies; the memory is only touched as it is read.
    head.reserve(static_cast<std::size_t>(std::min(size, riff_end(head))));
    const std::size_t have = head.size();
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::max<std::uint64_t>(walk.reach, 2 * have))));
    if (status s = source.read_at(have, std::span(head).subspan(have)); !s.is_ok()) return s;
    walk = walk_header(head);
  }
  if (walk.what == header_walk::kind::animation) {
    // libwebp decodes animations from memory: the RIFF chunk is read whole,
    // and what follows it handed over from the file.
    const std::uint64_t end = riff_end(head);
    if (status s = decode_in_memory(source, std::min(end, size), sink); !s.is_ok() || sink.has_enough()) return s;
    return add_bytes_after_end_from(source, end, sink);
  }
  // A header the walk does not follow (damaged, or cut short within it)
  // goes to the memory decoder whole, which finds what is wrong with it.
  if (walk.what != header_walk::kind::still) return decode_in_memory(source, size, sink);
  WebPBitstreamFeatures features;
  if (status st = from_vp8(WebPGetFeatures(head.data(), head.size(), &features), "header"); !st.is_ok()) return st;
  if (features.width <= 0 || features.height <= 0) return status::corrupt("WebP picture size out of range");
  if (features.has_animation) return decode_in_memory(source, size, sink);
  const std::uint64_t end = riff_end(head);
  if (status s = decode_still_streaming(source, std::move(head), walk, features, sink);
      !s.is_ok() || sink.has_enough()) {
    return s;
  }
  return add_bytes_after_end_from(source, end, sink);
}

}  // namespace veskador
