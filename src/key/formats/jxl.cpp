// SPDX-License-Identifier: MIT
// JPEG XL through libjxl: bare codestreams and the container.
//
// Delivered with the file's own channels (grey, grey+alpha, RGB, RGBA) in
// the codestream's colour space (no colour management asked for), samples
// as stored (orientation not applied). Samples of up to 8 bits come as
// bytes, wider ones as 16-bit big-endian; libjxl scales both to the full
// range of the type, and 1, 2 and 4-bit samples are brought back to their
// own values, so that a lossless JPEG XL of a PNG delivers the PNG's
// samples. An animation delivers every displayed frame (blended, as libjxl
// composes them) while the sink wants pixels, then the file's bytes.
// Details: the animation's timing, each frame's duration, an orientation
// other than the identity and premultiplied alpha, since those change what
// is seen. Floating-point samples and extra channels other than one alpha
// are unsupported.
//
// libjxl reports damage as JXL_DEC_ERROR; a file that ends early makes it
// ask for more input, which is corrupt too, as is anything left undecoded.
// Once the sink has enough, a container cut short after the frames decoded
// is still found by its boxes' sizes; a bare codestream's is not seen.
//
// A container's boxes other than the codestream's, its level and frame
// index, JPEG reconstruction data and metadata (Exif, XMP, JUMBF, also
// Brotli-compressed) go to the sink whole, and so do the bytes after the
// last box (after_picture.hpp). Where a bare codestream ends is not told.
#include "key/formats/decoders.hpp"

#include <jxl/decode.h>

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

// What every frame of the file is delivered as, worked out from its basic
// information.
struct plan {
  image_shape shape;
  JxlPixelFormat format{};
  std::size_t row_bytes = 0;
};

status plan_for(const JxlBasicInfo& info, plan& out) {
  if (info.xsize == 0 || info.ysize == 0) return status::corrupt("JPEG XL: empty picture");
  if (info.exponent_bits_per_sample != 0 || (info.alpha_bits != 0 && info.alpha_exponent_bits != 0)) {
    return status::unsupported("JPEG XL: floating-point samples");
  }
  if (info.bits_per_sample < 1 || info.bits_per_sample > 16 || info.alpha_bits > 16) {
    return status::unsupported("JPEG XL: " + std::to_string(info.bits_per_sample) + "-bit samples");
  }
  const bool alpha = info.alpha_bits != 0;
  if (info.num_extra_channels != (alpha ? 1u : 0u)) return status::unsupported("JPEG XL: extra channels");
  if (info.num_color_channels == 1) {
    out.shape.format = alpha ? pixel_format::grey_alpha : pixel_format::grey;
  } else if (info.num_color_channels == 3) {
    out.shape.format = alpha ? pixel_format::rgba : pixel_format::rgb;
  } else {
    return status::unsupported("JPEG XL: " + std::to_string(info.num_color_channels) + " colour channels");
  }
  const std::uint32_t bits = info.bits_per_sample;
  const bool narrow = (bits == 1 || bits == 2 || bits == 4) && (!alpha || info.alpha_bits == bits);
  out.shape.bit_depth = static_cast<std::uint8_t>(narrow ? bits : bits <= 8 ? 8 : 16);
  out.shape.width = info.xsize;
  out.shape.height = info.ysize;
  out.format.num_channels = static_cast<std::uint32_t>(channel_count(out.shape.format));
  out.format.data_type = bits <= 8 ? JXL_TYPE_UINT8 : JXL_TYPE_UINT16;
  out.format.endianness = JXL_BIG_ENDIAN;
  out.format.align = 0;
  const auto row = row_size(out.shape);
  if (!row) return status::too_large("JPEG XL: row size overflows");
  out.row_bytes = *row;
  return status::ok();
}

// The details that come with the picture as a whole.
void add_picture_details(const JxlBasicInfo& info, frame_sink& sink) {
  std::vector<std::uint8_t> detail;
  if (info.have_animation) {
    detail.assign({'A'});
    put_be32(detail, info.animation.tps_numerator);
    put_be32(detail, info.animation.tps_denominator);
    put_be32(detail, info.animation.num_loops);
    sink.add_detail(detail);
  }
  if (info.orientation != JXL_ORIENT_IDENTITY) {
    detail.assign({'O', static_cast<std::uint8_t>(info.orientation)});
    sink.add_detail(detail);
  }
  if (info.alpha_bits != 0 && info.alpha_premultiplied) {
    detail.assign({'M'});
    sink.add_detail(detail);
  }
}

// Hands the decoded frame in `pixels` (libjxl's tightly packed rows) to the
// sink, narrowing 1, 2 and 4-bit samples from libjxl's 0..255 scale, up to
// the row after which the sink has enough; the caller then stops at once.
void deliver_rows(const plan& p, const std::uint8_t* pixels, std::vector<std::uint8_t>& row, frame_sink& sink) {
  const unsigned most = (1u << p.shape.bit_depth) - 1;
  for (std::uint32_t y = 0; y < p.shape.height; ++y) {
    const std::span<const std::uint8_t> in(pixels + std::size_t{y} * p.row_bytes, p.row_bytes);
    if (p.shape.bit_depth >= 8) {
      sink.put_row(in);
    } else {
      for (std::size_t i = 0; i < in.size(); ++i) row[i] = static_cast<std::uint8_t>((in[i] * most + 127) / 255);
      sink.put_row(row);
    }
    if (sink.has_enough()) return;
  }
}

constexpr std::string_view container_signature{"\0\0\0\x0CJXL \r\n\x87\n", 12};

// Whether a container's top-level box is part of the picture or metadata.
bool belongs_to_picture(const box& b) {
  if (b.is_one_of({"JXL ", "ftyp", "jxlc", "jxlp", "jxll", "jxli", "jbrd", "Exif", "xml ", "jumb", "free", "skip"})) {
    return true;
  }
  // A compressed box names the type it holds first.
  if (b.is("brob") && b.body.size() >= 4) {
    for (std::string_view type : {"Exif", "xml ", "jumb"}) {
      if (starts_with(b.body, type)) return true;
    }
  }
  return is_metadata_uuid(b);
}

// Whether a container's top-level box is of a kind JPEG XL files hold
// (boxes_whole).
bool jxl_box(const box& b) { return belongs_to_picture(b) || b.is_one_of({"brob", "uuid"}); }

}  // namespace

status decode_jxl(std::span<const std::uint8_t> data, frame_sink& sink) {
  const c_handle<JxlDecoder, JxlDecoderDestroy> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) return status::out_of_memory("JPEG XL: out of memory");
  JxlDecoder* dec = decoder.get();
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) {
    return status::corrupt("JPEG XL: libjxl could not start");
  }
  JxlDecoderCloseInput(dec);

  std::optional<memory_reservation> reserved;
  JxlBasicInfo info{};
  plan p;
  bool have_info = false;
  std::uint64_t frames_seen = 0, frames_done = 0;
  std::unique_ptr<std::uint8_t[]> pixels;
  std::vector<std::uint8_t> row;
  while (true) {
    switch (JxlDecoderProcessInput(dec)) {
      case JXL_DEC_ERROR:
        return status::corrupt("JPEG XL: damaged data");
      case JXL_DEC_NEED_MORE_INPUT:
        return status::corrupt("JPEG XL: data ends early");
      case JXL_DEC_BASIC_INFO: {
        if (have_info || JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
          return status::corrupt("JPEG XL: bad header");
        }
        have_info = true;
        if (status s = plan_for(info, p); !s.is_ok()) return s;
        // The first frame is announced before libjxl starts on it.
        if (status s = sink.begin_frame(p.shape); !s.is_ok()) return s;
        // libjxl holds the frame as 32-bit floats per channel; we hold it
        // once more as delivered.
        reserved.emplace(std::uint64_t{p.shape.width} * p.shape.height * channel_count(p.shape.format) * 4 +
                         std::uint64_t{p.row_bytes} * p.shape.height);
        add_picture_details(info, sink);
        break;
      }
      case JXL_DEC_FRAME: {
        // The first frame was announced with the basic information; a later
        // one only once the one before it is delivered.
        ++frames_seen;
        if (!have_info || frames_done + 1 != frames_seen) return status::corrupt("JPEG XL: frame out of order");
        if (frames_seen > 1) {
          if (!sink.wants_pixels(p.shape)) {
            // libjxl does not hand out one frame's coded data, and later
            // frames may build on earlier ones: the rest is compared as
            // the file's bytes.
            sink.add_detail(data);
            return status::ok();
          }
          if (status s = sink.begin_frame(p.shape); !s.is_ok()) return s;
        }
        if (info.have_animation) {
          JxlFrameHeader header{};
          if (JxlDecoderGetFrameHeader(dec, &header) != JXL_DEC_SUCCESS) return status::corrupt("JPEG XL: bad frame");
          std::vector<std::uint8_t> detail{'D'};
          put_be32(detail, header.duration);
          sink.add_detail(detail);
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (!have_info || JxlDecoderImageOutBufferSize(dec, &p.format, &size) != JXL_DEC_SUCCESS ||
            size / p.shape.height != p.row_bytes || size % p.shape.height != 0) {
          return status::corrupt("JPEG XL: unexpected frame size");
        }
        if (!pixels) {
          pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
          row.resize(p.row_bytes);
        }
        if (JxlDecoderSetImageOutBuffer(dec, &p.format, pixels.get(), size) != JXL_DEC_SUCCESS) {
          return status::corrupt("JPEG XL: output buffer refused");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        if (!pixels || frames_done + 1 != frames_seen) return status::corrupt("JPEG XL: frame without pixels");
        deliver_rows(p, pixels.get(), row, sink);
        // A sink with enough ends decoding here: what libjxl has not read
        // is not decoded, but a container cut short is still damaged.
        if (sink.has_enough()) {
          if (starts_with(data, container_signature) && !boxes_whole(data, jxl_box)) {
            return status::corrupt("JPEG XL: a box runs past the end of the file");
          }
          return status::ok();
        }
        ++frames_done;
        break;
      case JXL_DEC_SUCCESS:
        if (frames_done == 0 || frames_done != frames_seen) return status::corrupt("JPEG XL: frames missing");
        if (starts_with(data, container_signature)) add_other_boxes(data, belongs_to_picture, sink);
        return status::ok();
      default:
        return status::corrupt("JPEG XL: unexpected decoder event");
    }
  }
}

}  // namespace veskador
