// SPDX-License-Identifier: MIT
// JPEG 2000 through OpenJPEG: JP2 files and raw codestreams, decoded in
// full (every layer, full resolution), read through OpenJPEG's stream
// callbacks. The decoder that reads as it goes decodes a picture of
// several rows of tiles a band of tile rows at a time (one row, then two,
// four and on), each band by a codec of its own that skips the other
// tiles' data, so that a sink that has enough after the first rows costs
// the first tiles alone. Each band's tiles are decoded whole, as a whole
// decode decodes them, so the rows are the same; a band that fails is
// given up and the picture decoded whole again for the rows from there on,
// which then gives the answer. A picture of one row of tiles is decoded
// whole, and so is one whose tiles take their packet headers from the
// main header in codestream order (PPM) or whose tile-parts the walk of
// its markers cannot follow to its end. (OpenJPEG can decode the top rows
// of a single tile alone, 64 rows of 12 megapixels in a tenth of the time
// of the whole, but a whole decode after them would cost that tenth
// again.)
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
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/buffered_reader.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"
#include "support/c_handle.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

// The file as OpenJPEG's stream callbacks see it: read straight into
// OpenJPEG's buffer, a little at first and after every jump, twice as much
// each time the reads go on, so that walking tile-part headers and
// skipping their data reads little of it.
struct source_stream {
  explicit source_stream(const byte_source& from) : source(from), size(from.size()) {}

  const byte_source& source;
  std::uint64_t size;
  std::uint64_t position = 0;
  std::uint64_t ahead = first_read;
  status error;  // the source's, once a read failed

  // Enough for a tile-part's SOT segment and the next marker.
  static constexpr std::uint64_t first_read = 64;
};

OPJ_SIZE_T read_source(void* out, OPJ_SIZE_T count, void* user) {
  auto* f = static_cast<source_stream*>(user);
  const std::uint64_t n = std::min<std::uint64_t>({count, f->size - f->position, f->ahead});
  if (n == 0 || !f->error.is_ok()) return static_cast<OPJ_SIZE_T>(-1);  // the end of the stream
  f->error = f->source.read_at(f->position, std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(n)));
  if (!f->error.is_ok()) return static_cast<OPJ_SIZE_T>(-1);
  f->position += n;
  f->ahead = std::min<std::uint64_t>(2 * f->ahead, std::uint64_t{1} << 30);
  return static_cast<OPJ_SIZE_T>(n);
}

// Skips forward (or back) within the file; a skip past the end stops at
// the end and says how far it got.
OPJ_OFF_T skip_source(OPJ_OFF_T count, void* user) {
  auto* f = static_cast<source_stream*>(user);
  f->ahead = source_stream::first_read;
  if (count < 0) {
    const auto back = static_cast<std::uint64_t>(-(count + 1)) + 1;
    if (back > f->position) return -1;
    f->position -= back;
    return count;
  }
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), f->size - f->position);
  f->position += n;
  return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seek_source(OPJ_OFF_T to, void* user) {
  auto* f = static_cast<source_stream*>(user);
  f->ahead = source_stream::first_read;
  if (to < 0 || static_cast<std::uint64_t>(to) > f->size) return OPJ_FALSE;
  f->position = static_cast<std::uint64_t>(to);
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

// Hands the decoded components to the sink, interleaved row by row, from
// row `first` of the image on, up to the row after which the sink has
// enough (the rows after it unchecked).
status deliver_rows(const opj_image_t& image, const image_shape& shape, std::uint32_t first, frame_sink& sink) {
  const std::size_t channels = image.numcomps;
  const bool wide = shape.bit_depth > 8;
  std::vector<std::uint8_t> row(*row_size(shape));
  for (std::uint32_t y = first; y < shape.height; ++y) {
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
constexpr std::uint32_t marker_ppm = 0xFF60;

// A codestream as its markers lay it out.
struct codestream_walk {
  // Where it ends: after the end-of-codestream marker that follows the
  // main header's marker segments and the tile-parts, each tile-part's
  // length taken from its SOT segment. Nothing when the walk meets
  // anything else, or a tile-part that runs to the end of the codestream
  // (length 0), since then the end cannot be told.
  std::optional<std::uint64_t> end;
  // The main header holds packed packet headers (PPM), which the tiles
  // take in codestream order.
  bool packed_headers = false;
};

// The walk over the codestream that starts at `start` in `source` and
// reaches at most to `limit`.
status walk_codestream(const byte_source& source, std::uint64_t start, std::uint64_t limit, codestream_walk& out) {
  out = {};
  buffered_reader reader(source);
  std::uint64_t at = start + 2;  // after SOC
  bool in_tiles = false;
  std::array<std::uint8_t, 12> segment{};
  while (at <= limit && limit - at >= 2) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, segment.size()));
    reader.seek(at, at + n);  // the segment's start alone: the walk jumps on
    if (status s = reader.read(std::span(segment).first(n)); !s.is_ok()) return s;
    const std::uint32_t marker = be16(segment, 0);
    if (marker == marker_eoc) {
      if (in_tiles) out.end = at + 2;
      return status::ok();
    }
    if (limit - at < 4 || (marker & 0xFF00) != 0xFF00) return status::ok();
    const std::uint32_t length = be16(segment, 2);
    if (marker == marker_sot) {
      if (length != 10 || limit - at < 12) return status::ok();
      const std::uint32_t tile_part = be32(segment, 6);
      if (tile_part < 14 || tile_part > limit - at) return status::ok();
      in_tiles = true;
      at += tile_part;
    } else if (in_tiles || length < 2 || length > limit - at - 2) {
      return status::ok();
    } else {
      out.packed_headers = out.packed_headers || marker == marker_ppm;
      at += 2 + std::uint64_t{length};
    }
  }
  return status::ok();
}

// Where the codestream lies in a JP2: the body of its first jp2c box, to
// the end of the box. `found` is false when the top-level boxes lead to
// none.
status find_codestream(const byte_source& source, std::uint64_t& start, std::uint64_t& end, bool& found) {
  found = false;
  const std::uint64_t size = source.size();
  std::array<std::uint8_t, 16> header{};
  for (std::uint64_t at = 0; size - at >= 8;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, header.size()));
    if (status s = source.read_at(at, std::span(header).first(n)); !s.is_ok()) return s;
    std::uint64_t box_size = be32(header, 0);
    std::uint64_t header_size = 8;
    if (box_size == 1) {
      if (n < 16) return status::ok();
      box_size = std::uint64_t{be32(header, 8)} << 32 | be32(header, 12);
      header_size = 16;
    } else if (box_size == 0) {
      box_size = size - at;
    }
    if (box_size < header_size || box_size > size - at) return status::ok();
    if (std::equal(header.begin() + 4, header.begin() + 8, "jp2c")) {
      start = at + header_size;
      end = at + box_size;
      found = true;
      return status::ok();
    }
    at += box_size;
  }
  return status::ok();
}

// One decoding of the file: OpenJPEG's codec reading it through a stream
// of its own, what the library reported, and the picture as the header
// describes it until it is decoded. It stays where it is made, since the
// library holds pointers into it.
struct session {
  explicit session(const byte_source& source) : file(source) {}
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  source_stream file;
  messages m;
  codec_ptr codec;
  stream_ptr stream;
  image_ptr image;

  // The status of a step that failed: the file's when a read failed, else
  // what the library said.
  status failed(const char* what) const { return file.error.is_ok() ? failure(m, what) : file.error; }
};

// Opens the file (a raw codestream or a JP2) in `s` and reads its header.
status open(session& s, bool raw) {
  s.codec.reset(opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!s.codec) return status::out_of_memory("JPEG 2000: out of memory");
  opj_set_error_handler(s.codec.get(), on_error, &s.m);
  opj_set_warning_handler(s.codec.get(), on_warning, &s.m);
  opj_set_info_handler(s.codec.get(), on_info, &s.m);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(s.codec.get(), &parameters) || !opj_decoder_set_strict_mode(s.codec.get(), OPJ_TRUE)) {
    return s.failed("set-up");
  }

  s.stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!s.stream) return status::out_of_memory("JPEG 2000: out of memory");
  opj_stream_set_read_function(s.stream.get(), read_source);
  opj_stream_set_skip_function(s.stream.get(), skip_source);
  opj_stream_set_seek_function(s.stream.get(), seek_source);
  opj_stream_set_user_data(s.stream.get(), &s.file, nullptr);
  opj_stream_set_user_data_length(s.stream.get(), s.file.size);

  opj_image_t* header = nullptr;
  const bool read = opj_read_header(s.stream.get(), s.codec.get(), &header);
  s.image.reset(header);
  if (!read || !s.image || !s.m.error.empty() || !s.m.warning.empty()) return s.failed("header");
  return status::ok();
}

// Decodes the rows from `top` to `bottom` of the picture opened in `s`,
// the whole picture when they are its own, and hands those from `first`
// (of the picture) on to the sink. `promised` is what the header promised.
status decode_rows(session& s, const layout& promised, std::uint32_t top, std::uint32_t bottom, std::uint32_t first,
                   frame_sink& sink) {
  const std::uint32_t rows = bottom - top;
  // OpenJPEG holds every sample as a 32-bit integer, plus its code-block
  // state.
  const memory_reservation reserved(std::uint64_t{promised.shape.width} * rows * channel_count(promised.shape.format) *
                                    5);
  opj_image_t& image = *s.image;
  if (!opj_set_decoded_resolution_factor(s.codec.get(), 0)) return s.failed("decoding");
  if (rows != promised.shape.height &&
      !opj_set_decode_area(s.codec.get(), &image, static_cast<OPJ_INT32>(image.x0),
                           static_cast<OPJ_INT32>(image.y0 + top), static_cast<OPJ_INT32>(image.x1),
                           static_cast<OPJ_INT32>(image.y0 + bottom))) {
    return s.failed("decoding");
  }
  if (!opj_decode(s.codec.get(), s.stream.get(), &image) || !opj_end_decompress(s.codec.get(), s.stream.get()) ||
      !s.m.error.empty() || !s.m.warning.empty()) {
    return s.failed("decoding");
  }
  // A JP2 palette or channel definition reshapes the components while
  // decoding; only what the header promised can be delivered.
  layout decoded;
  if (status st = layout_of(image, decoded); !st.is_ok()) return st;
  layout expected = promised;
  expected.shape.height = rows;
  if (!decoded.same_as(expected)) return status::unsupported("JPEG 2000: palette or channel mapping");
  for (std::uint32_t i = 0; i < image.numcomps; ++i) {
    if (image.comps[i].data == nullptr) return status::corrupt("JPEG 2000: component not decoded");
    if (image.comps[i].alpha != 0 && i + 1 != image.numcomps) {
      return status::unsupported("JPEG 2000: alpha before a colour component");
    }
  }
  return deliver_rows(image, decoded.shape, first > top ? first - top : 0, sink);
}

void destroy_info(opj_codestream_info_v2_t* info) { opj_destroy_cstr_info(&info); }
using info_ptr = c_handle<opj_codestream_info_v2_t, destroy_info>;

// The bands of tile rows the picture opened in `s` is decoded in, top to
// bottom, as the rows where each ends: one tile row, then two, four and on.
// Only the picture's end (decode it whole) for a picture of one tile row,
// for coordinates OpenJPEG cannot take as a decoding area, or when the
// codestream's layout cannot be told or its tiles depend on each other
// (packed packet headers in the main header).
status plan_bands(session& s, const byte_source& source, bool raw, std::vector<std::uint32_t>& ends) {
  const opj_image_t& image = *s.image;
  const std::uint32_t height = image.y1 - image.y0;
  ends.assign({height});
  const info_ptr info(opj_get_cstr_info(s.codec.get()));
  if (!info || info->th < 2 || info->tdy == 0 || image.x1 > INT32_MAX || image.y1 > INT32_MAX) return status::ok();
  std::uint64_t start = 0, end = source.size();
  bool found = true;
  if (!raw) {
    if (status st = find_codestream(source, start, end, found); !st.is_ok() || !found) return st;
  }
  codestream_walk walk;
  if (status st = walk_codestream(source, start, end, walk); !st.is_ok()) return st;
  if (!walk.end || walk.packed_headers) return status::ok();
  ends.clear();
  std::uint64_t tile_rows = 1;
  for (std::uint64_t row = 1; row < info->th; tile_rows *= 2, row += tile_rows) {
    const std::uint64_t bottom = std::uint64_t{info->ty0} + row * info->tdy;
    if (bottom >= image.y1) break;
    if (bottom > image.y0) ends.push_back(static_cast<std::uint32_t>(bottom - image.y0));
  }
  ends.push_back(height);
  return status::ok();
}

// The decoder of both: by bands of tile rows when `by_bands` says so.
status decode(const byte_source& source, frame_sink& sink, bool by_bands) {
  std::array<std::uint8_t, jpeg2000_codestream_signature.size()> signature{};
  const bool raw = source.size() >= signature.size() && source.read_at(0, signature).is_ok() &&
                   starts_with(signature, jpeg2000_codestream_signature);
  auto s = std::make_unique<session>(source);
  if (status st = open(*s, raw); !st.is_ok()) return st;
  layout promised;
  if (status st = layout_of(*s->image, promised); !st.is_ok()) return st;
  if (status st = sink.begin_frame(promised.shape); !st.is_ok()) return st;

  const std::uint32_t height = promised.shape.height;
  std::vector<std::uint32_t> ends{height};
  if (by_bands) {
    if (status st = plan_bands(*s, source, raw, ends); !st.is_ok()) return st;
  }
  std::uint32_t top = 0;
  for (const std::uint32_t bottom : ends) {
    if (top > 0) {
      s = std::make_unique<session>(source);
      if (status st = open(*s, raw); !st.is_ok()) return st;
    }
    status st = decode_rows(*s, promised, top, bottom, top, sink);
    if (!st.is_ok() && ends.size() > 1 && s->file.error.is_ok()) {
      // Whatever a band meets, the whole decode has the last word: it
      // decodes the picture again and goes on from the band's first row.
      s = std::make_unique<session>(source);
      if (st = open(*s, raw); !st.is_ok()) return st;
      st = decode_rows(*s, promised, 0, height, top, sink);
      if (!st.is_ok() || sink.has_enough()) return st;
      break;
    }
    if (!st.is_ok() || sink.has_enough()) return st;
    top = bottom;
  }
  add_details(*s->image, promised, sink);
  if (!raw) return add_other_boxes_from(source, belongs_to_picture, sink);
  codestream_walk walk;
  if (status st = walk_codestream(source, 0, source.size(), walk); !st.is_ok()) return st;
  return walk.end ? add_bytes_after_end_from(source, *walk.end, sink) : status::ok();
}

}  // namespace

status decode_jpeg2000(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode(source, sink, false);
}

status decode_jpeg2000_streaming(const byte_source& source, frame_sink& sink) { return decode(source, sink, true); }

}  // namespace veskador
