// PNG decoder on libpng (measured faster than libspng on photographs).
//
// Delivered as the file stores it: grey, rgb, palette (indices, palette RGBA
// with tRNS alpha folded in), grey_alpha, rgba at the header's bit depth;
// sub-8-bit samples unpacked one per byte, 16-bit samples big-endian. No
// gamma or other transforms. A grey/rgb tRNS key colour and the chunks of an
// APNG animation (acTL, fcTL, fdAT; later frames are not decoded) go to the
// sink as details. Damage of any kind (CRC errors in any chunk, truncation,
// zlib errors, libpng warnings) is corrupt.

#include "decoders.hpp"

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

#include "byte_order.hpp"
#include "format_table.hpp"
#include "memory_budget.hpp"

namespace veskador {
namespace {

using byte_span = std::span<const std::uint8_t>;

// No picture wider or taller than this passes the sink's pixel limit, so
// libpng may refuse such headers itself.
constexpr std::uint32_t max_side = 1u << 28;
// The largest format-wide chunk length.
constexpr std::uint32_t max_chunk_length = 0x7fffffffu;
// Deflate expands at most 1032:1 (a 258-byte match takes at least 2 bits);
// an image needing more raw bytes than that from the data present is
// truncated or hostile.
constexpr std::uint64_t max_inflate_ratio = 1032;

struct chunk {
  std::array<char, 4> type;
  byte_span body;

  bool is(const char (&name)[5]) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// Calls visit(chunk) for every chunk after the signature up to and
// including IEND. corrupt when a chunk runs past the end of `data`, a
// length is out of range or IEND is missing. CRCs are libpng's to check.
template <typename Visit>
status walk_chunks(byte_span data, Visit&& visit) {
  std::size_t pos = png_signature.size();
  while (true) {
    if (data.size() < pos || data.size() - pos < 12) return status::corrupt("png: data ends before IEND");
    const std::uint32_t length = be32(data, pos);
    if (length > max_chunk_length || length > data.size() - pos - 12) {
      return status::corrupt("png: chunk length past the end of the data");
    }
    chunk c;
    std::memcpy(c.type.data(), data.data() + pos + 4, 4);
    c.body = data.subspan(pos + 8, length);
    visit(c);
    if (c.is("IEND")) return status::ok();
    pos += std::size_t{length} + 12;
  }
}

bool is_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// Checks the chunk layout before libpng sees the data: IHDR first, sides
// within the pixel limit, no critical chunk we cannot interpret.
status check_layout(byte_span data) {
  if (!starts_with(data, png_signature)) {
    return status::not_recognised("png: bad signature");
  }
  bool first = true;
  status result = status::ok();
  const status walked = walk_chunks(data, [&](const chunk& c) {
    if (!result.is_ok()) return;
    if (first) {
      first = false;
      if (!c.is("IHDR") || c.body.size() != 13) {
        result = status::corrupt("png: IHDR missing");
      } else if (be32(c.body, 0) > max_side || be32(c.body, 4) > max_side) {
        result = status::too_large("png: picture side over the limit");
      }
      return;
    }
    const bool critical = is_letter(c.type[0]) && (c.type[0] & 0x20) == 0;
    if (critical && std::all_of(c.type.begin(), c.type.end(), is_letter) && !c.is("IHDR") && !c.is("PLTE") &&
        !c.is("IDAT") && !c.is("IEND")) {
      result = status::unsupported("png: unknown critical chunk " + std::string(c.type.data(), 4));
    }
  });
  return walked.is_ok() ? result : walked;
}

// Everything libpng's error path must find intact after a longjmp.
struct libpng_session {
  png_structp png = nullptr;
  png_infop info = nullptr;
  byte_span data;
  std::size_t pos = 0;
  std::array<char, 160> error{};
  std::array<char, 160> warning{};
  bool warned = false;
  image_shape shape;
  std::vector<std::uint8_t> pixels;  // one row, or the whole interlaced frame

  libpng_session() = default;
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
  if (size > s->data.size() - s->pos) png_error(png, "data ends early");
  std::memcpy(out, s->data.data() + s->pos, size);
  s->pos += size;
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
bool data_can_hold(const image_shape& shape, std::size_t data_size) {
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
  if (!data_can_hold(s.shape, s.data.size())) png_error(s.png, "image larger than its data can hold");
  return true;
}

// Stage two, once the sink has taken the frame: the rows, streamed through
// one row buffer, or through a whole frame when the file is interlaced.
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
    }
  } else {
    if (row != 0 && height > s.pixels.max_size() / row) png_error(s.png, "frame size overflows");
    s.pixels.resize(row * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(s.png, s.pixels.data() + row * y, nullptr);
    }
    for (std::uint32_t y = 0; y < height; ++y) sink.put_row(byte_span(s.pixels).subspan(row * y, row));
  }
  png_read_end(s.png, nullptr);
  return true;
}

// Hands the sink what changes the picture beyond its samples, in file
// order: a grey/rgb tRNS key and the animation chunks (with a marker where
// the default image stands among them).
void add_details(byte_span data, pixel_format format, frame_sink& sink) {
  std::vector<std::uint8_t> detail;
  bool animated = false;
  bool seen_idat = false;
  auto emit = [&](const chunk& c, byte_span body) {
    detail.assign(c.type.begin(), c.type.end());
    put_be32(detail, static_cast<std::uint32_t>(body.size()));
    detail.insert(detail.end(), body.begin(), body.end());
    sink.add_detail(detail);
  };
  walk_chunks(data, [&](const chunk& c) {
    if (c.is("tRNS") && (format == pixel_format::grey || format == pixel_format::rgb)) {
      emit(c, c.body);
    } else if (c.is("acTL") || c.is("fcTL") || c.is("fdAT")) {
      animated = animated || c.is("acTL");
      emit(c, c.body);
    } else if (c.is("IDAT") && animated && !seen_idat) {
      emit(c, {});
    }
    seen_idat = seen_idat || c.is("IDAT");
  });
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
  if (status layout = check_layout(data); !layout.is_ok()) return layout;

  libpng_session s;
  s.data = data;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) return status::out_of_memory("png: out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return status::out_of_memory("png: out of memory");

  if (!read_header(s)) return failed(s.error);
  if (s.warned) return failed(s.warning);
  if (status accepted = sink.begin_frame(s.shape); !accepted.is_ok()) return accepted;
  // An interlaced frame is gathered whole before its rows go out.
  std::optional<memory_reservation> reserved;
  if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) {
    reserved.emplace(std::uint64_t{*row_size(s.shape)} * s.shape.height);
  }
  if (!read_rows(s, sink)) return failed(s.error);
  if (s.warned) return failed(s.warning);
  add_details(data, s.shape.format, sink);
  return status::ok();
}

}  // namespace veskador
