// SPDX-License-Identifier: MIT
// PNG decoder on libpng (measured faster than libspng on photographs).
//
// Delivered as the file stores it: grey, rgb, palette (indices, palette RGBA
// with tRNS alpha folded in), grey_alpha, rgba at the header's bit depth;
// sub-8-bit samples unpacked one per byte, 16-bit samples big-endian. No
// gamma or other transforms. A grey/rgb tRNS key colour and the chunks of an
// APNG animation (acTL, fcTL, fdAT; later frames are not decoded) go to the
// sink as details, and so do the bytes after IEND's CRC (after_picture.hpp),
// read from the file a piece at a time. Damage of any kind (CRC errors in
// any chunk, truncation, zlib errors, libpng warnings) is corrupt.

#include "key/formats/decoders.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/buffered_reader.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

using byte_span = std::span<const std::uint8_t>;

// No picture wider or taller than this passes the sink's pixel limit, so
// libpng may refuse such headers itself.
constexpr std::uint32_t max_side = 1u << 28;
// What libpng reads of the image data at first; each such read doubles it
// up to libpng's own size, as the reader's reads ahead grow
// (buffered_reader), so that a sink that has enough after the first rows
// costs little reading, and a whole file a few reads more.
constexpr std::size_t first_idat_read = 512;
// The largest format-wide chunk length.
constexpr std::uint32_t max_chunk_length = 0x7fffffffu;
// Deflate expands at most 1032:1 (a 258-byte match takes at least 2 bits);
// an image needing more raw bytes than that from the data present is
// truncated or hostile.
constexpr std::uint64_t max_inflate_ratio = 1032;

// A chunk's type, and where its body lies in the file.
struct chunk {
  std::array<char, 4> type;
  std::uint64_t body_at = 0;
  std::uint32_t length = 0;

  bool is(const char (&name)[5]) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// Calls visit(chunk) for every chunk after the signature up to and
// including IEND; a visit that returns a status other than ok ends the
// walk with it. corrupt when a chunk runs past the end of `source`, a
// length is out of range or IEND is missing. CRCs are libpng's to check.
template <typename Visit>
status walk_chunks(const byte_source& source, Visit&& visit) {
  const std::uint64_t size = source.size();
  std::uint64_t pos = png_signature.size();
  while (true) {
    if (size < pos || size - pos < 12) return status::corrupt("png: data ends before IEND");
    std::array<std::uint8_t, 8> head;
    if (status s = source.read_at(pos, head); !s.is_ok()) return s;
    const std::uint32_t length = be32(head, 0);
    if (length > max_chunk_length || length > size - pos - 12) {
      return status::corrupt("png: chunk length past the end of the data");
    }
    chunk c;
    std::memcpy(c.type.data(), head.data() + 4, 4);
    c.body_at = pos + 8;
    c.length = length;
    if (status s = visit(c); !s.is_ok()) return s;
    if (c.is("IEND")) return status::ok();
    pos += std::uint64_t{length} + 12;
  }
}

bool is_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// Checks the chunk layout before libpng sees the data: IHDR first, sides
// within the pixel limit, no critical chunk we cannot interpret.
status check_layout(const byte_source& source) {
  std::array<std::uint8_t, png_signature.size()> signature{};
  if (source.size() < signature.size()) return status::not_recognised("png: bad signature");
  if (status s = source.read_at(0, signature); !s.is_ok()) return s;
  if (!starts_with(signature, png_signature)) return status::not_recognised("png: bad signature");
  bool first = true;
  status result = status::ok();
  const status walked = walk_chunks(source, [&](const chunk& c) {
    if (!result.is_ok()) return status::ok();
    if (first) {
      first = false;
      std::array<std::uint8_t, 8> sides{};
      if (!c.is("IHDR") || c.length != 13) {
        result = status::corrupt("png: IHDR missing");
      } else if (status s = source.read_at(c.body_at, sides); !s.is_ok()) {
        return s;
      } else if (be32(sides, 0) > max_side || be32(sides, 4) > max_side) {
        result = status::too_large("png: picture side over the limit");
      }
      return status::ok();
    }
    const bool critical = is_letter(c.type[0]) && (c.type[0] & 0x20) == 0;
    if (critical && std::all_of(c.type.begin(), c.type.end(), is_letter) && !c.is("IHDR") && !c.is("PLTE") &&
        !c.is("IDAT") && !c.is("IEND")) {
      result = status::unsupported("png: unknown critical chunk " + std::string(c.type.data(), 4));
    }
    return status::ok();
  });
  return walked.is_ok() ? result : walked;
}

// Everything libpng's error path must find intact after a longjmp.
struct libpng_session {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit libpng_session(const byte_source& source) : reader(source) {}
  buffered_reader reader;
  std::array<char, 160> error{};
  std::array<char, 160> warning{};
  bool warned = false;
  std::size_t idat_read = first_idat_read;  // libpng's image data reads
  image_shape shape;
  std::vector<std::uint8_t> pixels;  // one row, or the whole interlaced frame

  libpng_session(const libpng_session&) = delete;
  libpng_session& operator=(const libpng_session&) = delete;
  ~libpng_session() { png_destroy_read_struct(&png, &info, nullptr); }
};

void copy_message(std::array<char, 160>& to, png_const_charp message) {
  std::strncpy(to.data(), message ? message : "?", to.size() - 1);
}

void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<libpng_session*>(png_get_error_ptr(png));
  copy_message(s->error, message);
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
  auto* s = static_cast<libpng_session*>(png_get_error_ptr(png));
  if (!s->warned) copy_message(s->warning, message);
  s->warned = true;
}

void on_read(png_structp png, png_bytep out, png_size_t size) {
  auto* s = static_cast<libpng_session*>(png_get_io_ptr(png));
  if (size > s->reader.left()) png_error(png, "data ends early");
  if (size == s->idat_read && s->idat_read < PNG_IDAT_READ_SIZE) {
    // On a read struct, the size of libpng's next reads of image data.
    s->idat_read = std::min<std::size_t>(2 * s->idat_read, PNG_IDAT_READ_SIZE);
    png_set_compression_buffer_size(png, s->idat_read);
  }
  // The reader keeps its failure; no object with a destructor may be left
  // in this frame when png_error jumps.
  if (!s->reader.read(std::span(out, size)).is_ok()) png_error(png, "read error");
}

// Fills s.shape from the header chunks libpng has read; false for a colour
// type libpng accepted but we do not know (cannot happen for valid files).
bool describe(libpng_session& s) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  s.shape.width = width;
  s.shape.height = height;
  s.shape.bit_depth = static_cast<std::uint8_t>(depth);
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
      s.shape.format = pixel_format::grey;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      s.shape.format = pixel_format::grey_alpha;
      break;
    case PNG_COLOR_TYPE_RGB:
      s.shape.format = pixel_format::rgb;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      s.shape.format = pixel_format::rgba;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      s.shape.format = pixel_format::palette;
      break;
    default:
      return false;
  }
  if (s.shape.format != pixel_format::palette) return true;
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(s.png, s.info, &colours, &count) == 0 || count <= 0) return false;
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(s.png, s.info, &alpha, &alpha_count, nullptr) == 0 || alpha == nullptr) alpha_count = 0;
  s.shape.palette.resize(static_cast<std::size_t>(count) * 4);
  for (int i = 0; i < count; ++i) {
    std::uint8_t* entry = s.shape.palette.data() + static_cast<std::size_t>(i) * 4;
    entry[0] = colours[i].red;
    entry[1] = colours[i].green;
    entry[2] = colours[i].blue;
    entry[3] = i < alpha_count ? alpha[i] : 255;
  }
  return true;
}

// Whether `data_size` bytes of deflate data could inflate to the image
// `shape` describes (rows packed as the file stores them).
bool data_can_hold(const image_shape& shape, std::uint64_t data_size) {
  // width < 2^32, at most 4 channels of 16 bits: no overflow.
  const std::uint64_t bits = std::uint64_t{shape.width} * channel_count(shape.format) * shape.bit_depth;
  const std::uint64_t packed_row = (bits + 7) / 8;
  if (packed_row == 0) return true;
  const std::uint64_t most = data_size > UINT64_MAX / max_inflate_ratio ? UINT64_MAX : data_size * max_inflate_ratio;
  return shape.height <= most / packed_row;
}

// The two stages below are what libpng may leave by longjmp on errors:
// they keep no objects with destructors in their own frames, and report
// only whether they finished (the message is in s.error).

// Stage one: the header, checked before the sink is asked to take a frame.
bool read_header(libpng_session& s) {
  if (setjmp(png_jmpbuf(s.png)) != 0) return false;
  png_set_read_fn(s.png, &s, on_read);
  png_set_compression_buffer_size(s.png, s.idat_read);
  png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(s.png, 0);
  png_set_user_limits(s.png, max_side, max_side);
  png_set_chunk_cache_max(s.png, 64);
  png_set_chunk_malloc_max(s.png, 1u << 20);
  // Only IHDR, PLTE, tRNS, IDAT and IEND are parsed; the rest are skipped
  // (their CRCs still checked).
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

  png_read_info(s.png, s.info);
  if (!describe(s)) png_error(s.png, "unusable header");
  if (!row_size(s.shape)) png_error(s.png, "row size overflows");
  // A header promising more image data than the file can hold is damage;
  // refused before anyone allocates for it.
  if (!data_can_hold(s.shape, s.reader.size())) png_error(s.png, "image larger than its data can hold");
  return true;
}

// Stage two, once the sink has taken the frame: the rows, streamed through
// one row buffer, or through a whole frame when the file is interlaced.
// Once the sink has enough it finishes at once, reading nothing more (not
// the rest of the image data, nor the chunks up to IEND). A file cut short
// is corrupt all the same: check_layout walked every chunk's header up to
// IEND before decoding began, lengths against the end of the file, as the
// whole decode finds them; the data and CRCs of the chunks after the stop
// are not read, so damage within them goes unseen. Bytes after IEND are no
// damage either way (the whole decode hands them over as a detail).
bool read_rows(libpng_session& s, frame_sink& sink) {
  if (setjmp(png_jmpbuf(s.png)) != 0) return false;
  const std::size_t row = *row_size(s.shape);
  if (s.shape.bit_depth < 8) png_set_packing(s.png);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != row) png_error(s.png, "unexpected row size");

  const std::uint32_t height = s.shape.height;
  if (passes == 1) {
    s.pixels.resize(row);
    for (std::uint32_t y = 0; y < height; ++y) {
      png_read_row(s.png, s.pixels.data(), nullptr);
      sink.put_row(s.pixels);
      if (sink.has_enough()) return true;
    }
  } else {
    if (row != 0 && height > s.pixels.max_size() / row) png_error(s.png, "frame size overflows");
    s.pixels.resize(row * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(s.png, s.pixels.data() + row * y, nullptr);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      sink.put_row(byte_span(s.pixels).subspan(row * y, row));
      if (sink.has_enough()) return true;
    }
  }
  png_read_end(s.png, nullptr);
  return true;
}

// Hands the sink what changes the picture beyond its samples, in file
// order: a grey/rgb tRNS key and the animation chunks (with a marker where
// the default image stands among them), then the bytes after IEND.
// Each detail is the chunk's type, its body's length (4 bytes, most
// significant first) and its body, read in pieces: an fdAT chunk holds a
// whole frame.
status add_details(const byte_source& source, pixel_format format, frame_sink& sink) {
  std::vector<std::uint8_t> head;
  bool animated = false;
  bool seen_idat = false;
  std::uint64_t end = 0;  // after IEND's CRC
  auto emit = [&](const chunk& c, std::uint32_t length) {
    head.assign(c.type.begin(), c.type.end());
    put_be32(head, length);
    return add_detail_from(source, c.body_at, length, sink, head);
  };
  const status walked = walk_chunks(source, [&](const chunk& c) {
    status emitted = status::ok();
    if (c.is("tRNS") && (format == pixel_format::grey || format == pixel_format::rgb)) {
      emitted = emit(c, c.length);
    } else if (c.is("acTL") || c.is("fcTL") || c.is("fdAT")) {
      animated = animated || c.is("acTL");
      emitted = emit(c, c.length);
    } else if (c.is("IDAT") && animated && !seen_idat) {
      emitted = emit(c, 0);
    }
    seen_idat = seen_idat || c.is("IDAT");
    if (c.is("IEND")) end = c.body_at + c.length + 4;  // within the source: walk_chunks checked
    return emitted;
  });
  if (!walked.is_ok()) return walked;
  return add_bytes_after_end_from(source, end, sink);
}

// What a message of libpng's means: it tells failed allocations only by
// their words ("out of memory", and zlib's "insufficient memory").
status failed(const std::array<char, 160>& message) {
  std::string text = message.data();
  const std::string what = "png: " + text;
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (text.find("out of memory") != std::string::npos || text.find("insufficient memory") != std::string::npos) {
    return status::out_of_memory(what);
  }
  return status::corrupt(what);
}

}  // namespace

status decode_png(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_png_streaming(source, sink);
}

status decode_png_streaming(const byte_source& source, frame_sink& sink) {
  if (status layout = check_layout(source); !layout.is_ok()) return layout;

  libpng_session s(source);
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) return status::out_of_memory("png: out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return status::out_of_memory("png: out of memory");

  if (!read_header(s)) return s.reader.error().is_ok() ? failed(s.error) : s.reader.error();
  if (s.warned) return failed(s.warning);
  if (status accepted = sink.begin_frame(s.shape); !accepted.is_ok()) return accepted;
  // An interlaced frame is gathered whole before its rows go out.
  std::optional<memory_reservation> reserved;
  if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) {
    reserved.emplace(std::uint64_t{*row_size(s.shape)} * s.shape.height);
  }
  if (!read_rows(s, sink)) return s.reader.error().is_ok() ? failed(s.error) : s.reader.error();
  if (s.warned) return failed(s.warning);
  if (sink.has_enough()) return status::ok();
  return add_details(source, s.shape.format, sink);
}

}  // namespace veskador
