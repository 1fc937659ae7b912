// SPDX-License-Identifier: MIT
// JPEG 2000 through OpenJPEG: JP2 files and raw codestreams, read from
// memory, decoded in full (every layer, full resolution).
//
// Delivered as the file stores it: one component is grey, two grey+alpha,
// three RGB, four RGBA (CMYK when the JP2 header says so), each sample
// unscaled at 1, 2, 4, 8 or 16 bits (16-bit big-endian). When a
// component's precision is not the delivered depth (12 bits in 16, or
// components of mixed precision) the precisions go to the sink as a
// detail, and so does a YCC colour space, since the same numbers then mean
// other colours. Subsampled components, signed samples and precisions over
// 16 bits are unsupported; so is a JP2 whose palette or channel mapping
// makes the decoded components differ from the codestream's.
//
// What follows the picture goes to the sink (after_picture.hpp): a JP2's
// top-level boxes other than its signature, file type, header and
// codestream and metadata (XML, XMP and Exif), and the bytes after its last
// box; after a raw codestream, the bytes after its end-of-codestream
// marker, when the tile-parts' lengths tell where it is.
//
// OpenJPEG decodes what it can of damaged data and often only warns; here
// every error and every warning is corrupt, and strict mode makes a
// truncated codestream an error.
#include "key/formats/decoders.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"
#include "support/c_handle.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

// The file as OpenJPEG's stream callbacks see it.
struct memory_stream {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
};

OPJ_SIZE_T read_memory(void* out, OPJ_SIZE_T count, void* user) {
  auto* m = static_cast<memory_stream*>(user);
  const std::size_t n = std::min<std::size_t>(count, m->data.size() - m->position);
  if (n == 0) return static_cast<OPJ_SIZE_T>(-1);  // the end of the stream
  std::memcpy(out, m->data.data() + m->position, n);
  m->position += n;
  return n;
}

// Skips forward (or back) within the data; a skip past the end stops at the
// end and says how far it got.
OPJ_OFF_T skip_memory(OPJ_OFF_T count, void* user) {
  auto* m = static_cast<memory_stream*>(user);
  if (count < 0) {
    const auto back = static_cast<std::uint64_t>(-(count + 1)) + 1;
    if (back > m->position) return -1;
    m->position -= static_cast<std::size_t>(back);
    return count;
  }
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), m->data.size() - m->position);
  m->position += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_memory(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<memory_stream*>(user);
  if (to < 0 || static_cast<std::uint64_t>(to) > m->data.size()) return OPJ_FALSE;
  m->position = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

// The first error and the first warning the library reported.
struct messages {
  std::string error;
  std::string warning;
};

std::string trimmed(const char* message) {
  std::string s = message != nullptr ? message : "?";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void on_error(const char* message, void* user) {
  auto* m = static_cast<messages*>(user);
  if (m->error.empty()) m->error = trimmed(message);
}

void on_warning(const char* message, void* user) {
  auto* m = static_cast<messages*>(user);
  if (m->warning.empty()) m->warning = trimmed(message);
}

void on_info(const char*, void*) {}

using codec_ptr = c_handle<opj_codec_t, opj_destroy_codec>;
using stream_ptr = c_handle<opj_stream_t, opj_stream_destroy>;
using image_ptr = c_handle<opj_image_t, opj_image_destroy>;

// What the header promises, to compare with what decoding made.
struct layout {
  image_shape shape;
  std::vector<std::uint8_t> precisions;

  bool same_as(const layout& other) const {
    return shape.width == other.shape.width && shape.height == other.shape.height &&
           shape.format == other.shape.format && shape.bit_depth == other.shape.bit_depth &&
           precisions == other.precisions;
  }
};

// The delivered shape of `image`, or the reason it cannot be delivered.
status layout_of(const opj_image_t& image, layout& out) {
  if (image.x1 <= image.x0 || image.y1 <= image.y0) return status::corrupt("JPEG 2000: empty image area");
  const std::uint32_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  if (image.numcomps < 1 || image.numcomps > 4 || image.comps == nullptr) {
    return status::unsupported("JPEG 2000: " + std::to_string(image.numcomps) + " components");
  }
  std::uint32_t widest = 0;
  out.precisions.clear();
  for (std::uint32_t i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    if (c.dx != 1 || c.dy != 1 || c.w != width || c.h != height) {
      return status::unsupported("JPEG 2000: subsampled components");
    }
    if (c.sgnd != 0) return status::unsupported("JPEG 2000: signed samples");
    if (c.prec < 1 || c.prec > 16) return status::unsupported("JPEG 2000: " + std::to_string(c.prec) + "-bit samples");
    widest = std::max(widest, c.prec);
    out.precisions.push_back(static_cast<std::uint8_t>(c.prec));
  }
  out.shape.width = width;
  out.shape.height = height;
  out.shape.bit_depth = widest <= 1 ? 1 : widest <= 2 ? 2 : widest <= 4 ? 4 : widest <= 8 ? 8 : 16;
  switch (image.numcomps) {
    case 1:
      out.shape.format = pixel_format::grey;
      break;
    case 2:
      out.shape.format = pixel_format::grey_alpha;
      break;
    case 3:
      out.shape.format = pixel_format::rgb;
      break;
    default:
      out.shape.format = image.color_space == OPJ_CLRSPC_CMYK ? pixel_format::cmyk : pixel_format::rgba;
      break;
  }
  if (!row_size(out.shape)) return status::too_large("JPEG 2000: row size overflows");
  return status::ok();
}

// The details that change what the samples mean (see the file comment).
void add_details(const opj_image_t& image, const layout& l, frame_sink& sink) {
  const bool exact =
      std::all_of(l.precisions.begin(), l.precisions.end(), [&](std::uint8_t p) { return p == l.shape.bit_depth; });
  if (!exact) {
    std::vector<std::uint8_t> detail{'P'};
    detail.insert(detail.end(), l.precisions.begin(), l.precisions.end());
    sink.add_detail(detail);
  }
  if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC) {
    const std::uint8_t detail[] = {'C', static_cast<std::uint8_t>(image.color_space)};
    sink.add_detail(detail);
  }
}

// OpenJPEG tells failed allocations only by their message.
bool about_memory(const std::string& message) { return message.starts_with("Not enough memory"); }

status failure(const messages& m, const char* what) {
  if (about_memory(m.error)) return status::out_of_memory("JPEG 2000: " + m.error);
  if (!m.error.empty()) return status::corrupt("JPEG 2000: " + m.error);
  if (!m.warning.empty()) return status::corrupt("JPEG 2000: " + m.warning);
  return status::corrupt(std::string("JPEG 2000: ") + what + " failed");
}

// Hands the decoded components to the sink, interleaved row by row, up to
// the row after which the sink has enough (the rows after it unchecked).
status deliver_rows(const opj_image_t& image, const image_shape& shape, frame_sink& sink) {
  const std::size_t channels = image.numcomps;
  const bool wide = shape.bit_depth > 8;
  std::vector<std::uint8_t> row(*row_size(shape));
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    for (std::size_t c = 0; c < channels; ++c) {
      const opj_image_comp_t& comp = image.comps[c];
      const OPJ_INT32* in = comp.data + std::size_t{y} * shape.width;
      const OPJ_INT32 most = (OPJ_INT32{1} << comp.prec) - 1;
      for (std::uint32_t x = 0; x < shape.width; ++x) {
        const OPJ_INT32 v = in[x];
        if (v < 0 || v > most) return status::corrupt("JPEG 2000: sample out of range");
        const std::size_t at = std::size_t{x} * channels + c;
        if (wide) {
          row[at * 2] = static_cast<std::uint8_t>(v >> 8);
          row[at * 2 + 1] = static_cast<std::uint8_t>(v);
        } else {
          row[at] = static_cast<std::uint8_t>(v);
        }
      }
    }
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  return status::ok();
}

// Whether a JP2's top-level box is part of the picture or metadata.
bool belongs_to_picture(const box& b) {
  return b.is_one_of({"jP  ", "ftyp", "jp2h", "jp2c", "xml ", "free", "skip"}) || is_metadata_uuid(b);
}

constexpr std::uint32_t marker_sot = 0xFF90;
constexpr std::uint32_t marker_eoc = 0xFFD9;

// Where a raw codestream ends: after the end-of-codestream marker that
// follows the main header's marker segments and the tile-parts, each
// tile-part's length taken from its SOT segment. Nothing when the walk
// meets anything else, or a tile-part that runs to the end of the
// codestream (length 0), since then the end cannot be told.
std::optional<std::size_t> codestream_end(std::span<const std::uint8_t> data) {
  std::size_t at = 2;  // after SOC
  bool in_tiles = false;
  while (data.size() - at >= 2) {
    const std::uint32_t marker = be16(data, at);
    if (marker == marker_eoc) return in_tiles ? std::optional(at + 2) : std::nullopt;
    if (data.size() - at < 4 || (marker & 0xFF00) != 0xFF00) return std::nullopt;
    const std::uint32_t length = be16(data, at + 2);
    if (marker == marker_sot) {
      if (length != 10 || data.size() - at < 12) return std::nullopt;
      const std::uint32_t tile_part = be32(data, at + 6);
      if (tile_part < 14 || tile_part > data.size() - at) return std::nullopt;
      in_tiles = true;
      at += tile_part;
    } else if (in_tiles || length < 2 || length > data.size() - at - 2) {
      return std::nullopt;
    } else {
      at += 2 + std::size_t{length};
    }
  }
  return std::nullopt;
}

}  // namespace

status decode_jpeg2000(std::span<const std::uint8_t> data, frame_sink& sink) {
  const bool raw = starts_with(data, jpeg2000_codestream_signature);
  const codec_ptr codec(opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return status::out_of_memory("JPEG 2000: out of memory");
  messages m;
  opj_set_error_handler(codec.get(), on_error, &m);
  opj_set_warning_handler(codec.get(), on_warning, &m);
  opj_set_info_handler(codec.get(), on_info, &m);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE)) {
    return failure(m, "set-up");
  }

  memory_stream source{data, 0};
  const stream_ptr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return status::out_of_memory("JPEG 2000: out of memory");
  opj_stream_set_read_function(stream.get(), read_memory);
  opj_stream_set_skip_function(stream.get(), skip_memory);
  opj_stream_set_seek_function(stream.get(), seek_memory);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());

  opj_image_t* header = nullptr;
  const bool read = opj_read_header(stream.get(), codec.get(), &header);
  const image_ptr image(header);
  if (!read || !image || !m.error.empty() || !m.warning.empty()) return failure(m, "header");
  layout promised;
  if (status s = layout_of(*image, promised); !s.is_ok()) return s;
  if (status s = sink.begin_frame(promised.shape); !s.is_ok()) return s;
  // OpenJPEG holds every sample as a 32-bit integer, plus its code-block
  // state.
  const memory_reservation reserved(std::uint64_t{promised.shape.width} * promised.shape.height *
                                    channel_count(promised.shape.format) * 5);

  if (!opj_set_decoded_resolution_factor(codec.get(), 0) || !opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()) || !m.error.empty() || !m.warning.empty()) {
    return failure(m, "decoding");
  }
  // A JP2 palette or channel definition reshapes the components while
  // decoding; only what the header promised can be delivered.
  layout decoded;
  if (status s = layout_of(*image, decoded); !s.is_ok()) return s;
  if (!decoded.same_as(promised)) return status::unsupported("JPEG 2000: palette or channel mapping");
  for (std::uint32_t i = 0; i < image->numcomps; ++i) {
    if (image->comps[i].data == nullptr) return status::corrupt("JPEG 2000: component not decoded");
    if (image->comps[i].alpha != 0 && i + 1 != image->numcomps) {
      return status::unsupported("JPEG 2000: alpha before a colour component");
    }
  }
  if (status s = deliver_rows(*image, decoded.shape, sink); !s.is_ok() || sink.has_enough()) return s;
  add_details(*image, decoded, sink);
  if (!raw) {
    add_other_boxes(data, belongs_to_picture, sink);
  } else if (const std::optional<std::size_t> end = codestream_end(data)) {
    add_bytes_after_end(data.subspan(*end), sink);
  }
  return status::ok();
}

}  // namespace veskador
