// SPDX-License-Identifier: MIT
// BMP decoder, written by hand for hostile input: every header field is
// checked against the file before anything is allocated, and rows are
// streamed to the sink one at a time.
//
// What each variant is delivered as:
//   - 1/2/4/8-bit palette pictures, uncompressed or RLE4/RLE8: palette
//     indices of the file's bit depth, the palette as RGBA with alpha 255.
//     An index beyond the palette makes the file corrupt (its colour is
//     undefined). Pixels that RLE skips with a delta or an early end are
//     index 0.
//   - 24-bit: 8-bit RGB.
//   - 16/32-bit (BI_RGB or bit fields): RGB, or RGBA when an alpha mask is
//     given, each channel scaled by rounding v * max_out / max_in to 8 bits,
//     or to 16 bits when some mask is wider than 8 bits (so that no
//     precision is lost and distinct pictures stay distinct).
//   - The bits of a 16/32-bit pixel that no mask claims (a BI_RGB 32-bit
//     pixel's fourth byte, the top bit of 5-5-5) are not samples: the format
//     calls them unused, yet ImageMagick and browsers show a BI_RGB fourth
//     byte as alpha when it is not 0 everywhere. When any of them is set,
//     they go to the sink after the rows as a detail (add_spare_bits), so
//     that the picture never meets one whose unused bits differ, however a
//     viewer reads them; when all are 0 there is no detail.
// Core (OS/2 1.x), OS/2 2.x and Windows headers up to V5 are read. Huffman,
// RLE24, JPEG, PNG, CMYK and 64-bit pictures are reported as unsupported.
// Pixel density and colour profiles are not delivered.
//
// A file whose headers lie is corrupt, never guessed at, since a wrong guess
// could match a different picture: file or image sizes beyond the file, a
// palette or pixel offset outside it, more colours than the file holds, a
// plane count other than 1, RLE data that leave the picture or lack their
// end mark. Pixel density plays no part in the pixels, so any value is read.
//
// The bitmap of an icon or cursor (decode_icon_bitmap) is read by the same
// code with the rules of icons: no file header, the pixels right after the
// colour table, a height that counts the colour picture and the 1-bit AND
// mask stored after it, no compression. A 32-bit icon's fourth byte is its
// alpha and the mask is not applied, as Windows draws it; but viewers
// without alpha draw with the mask, and browsers do when the alpha is 0
// everywhere, so a mask with any bit set goes to the sink after the rows as
// a detail (add_icon_mask). At lower depths the mask is what makes pixels
// transparent, so the picture is delivered as 8-bit RGBA, palette colours
// looked up, alpha 0 where the mask bit is 1 and 255 elsewhere. Every icon
// is thus RGBA, whatever its depth.
#include "key/formats/decoders.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string_view>
#include <vector>

#include "key/formats/buffered_reader.hpp"
#include "support/byte_order.hpp"

namespace veskador {
namespace {

using bytes_view = std::span<const std::uint8_t>;

constexpr std::size_t file_header_size = 14;

enum class header_kind { core, os2, windows };

// The info header's compression field. OS/2 2.x headers give two of the
// codes other meanings.
enum class compression_code : std::uint32_t {
  rgb = 0,  // BI_RGB: uncompressed
  rle8 = 1,
  rle4 = 2,
  bitfields = 3,  // BI_BITFIELDS; in an OS/2 header, Huffman 1D
  jpeg = 4,       // BI_JPEG; in an OS/2 header, RLE24
  png = 5,
  alpha_bitfields = 6,  // BI_ALPHABITFIELDS
  cmyk = 11,
  cmyk_rle8 = 12,
  cmyk_rle4 = 13,
};

// How the pixel data are read, once the compression code is checked.
enum class encoding { rgb, rle8, rle4, bitfields };

// One channel of a bit-field pixel: its mask and where its bits sit.
struct channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;  // mask >> shift
  unsigned bits = 0;
};

// Everything the pixel decoders need, checked against the file.
struct bmp_header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;
  encoding enc = encoding::rgb;
  std::uint64_t pixel_offset = 0;
  std::vector<std::uint8_t> palette;  // RGBA, indexed pictures only
  std::array<channel, 4> channels;    // red, green, blue, alpha
  std::uint32_t spare = 0;            // bits of a 16/32-bit pixel that no mask claims
  unsigned out_depth = 8;
  bool icon = false;  // delivered as RGBA with the AND mask's alpha
};

bool indexed(const bmp_header& h) { return h.bits <= 8; }

std::size_t palette_count(const bmp_header& h) { return h.palette.size() / 4; }

// Fills `c` from `mask`; false when its bits are not contiguous or do not
// fit in a pixel of `bits`.
bool make_channel(std::uint32_t mask, unsigned bits, channel& c) {
  c = {};
  if (mask == 0) return true;
  if (bits < 32 && (mask >> bits) != 0) return false;
  c.mask = mask;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  c.max = mask >> c.shift;
  if ((c.max & (c.max + 1)) != 0) return false;
  c.bits = static_cast<unsigned>(std::popcount(c.max));
  return true;
}

// Reads the bit-field masks (red, green, blue, alpha) into `h`.
status read_masks(const std::array<std::uint32_t, 4>& masks, bmp_header& h) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!make_channel(masks[i], h.bits, h.channels[i])) return status::corrupt("BMP bit-field mask is not contiguous");
    if (i < 3 && masks[i] == 0) return status::corrupt("BMP colour mask is empty");
    for (std::size_t j = 0; j < i; ++j) {
      if ((masks[i] & masks[j]) != 0) return status::corrupt("BMP bit-field masks overlap");
    }
  }
  std::uint32_t claimed = 0;
  for (const channel& c : h.channels) {
    if (c.bits > 8) h.out_depth = 16;
    claimed |= c.mask;
  }
  h.spare = (h.bits == 32 ? 0xffffffffu : 0xffffu) & ~claimed;
  return status::ok();
}

// Reads the palette of an indexed picture: `start` is where it begins,
// entries of `entry` bytes, at most `declared` of them and never past the
// pixel data. At most 256 entries are read, all within `head`.
status read_palette(bytes_view head, std::size_t start, std::size_t entry, std::uint64_t declared, bmp_header& h) {
  const std::uint64_t most = std::uint64_t{1} << h.bits;
  const std::uint64_t room = h.pixel_offset - start;
  if (declared > most) {
    // More colours than indices: fine when they are really there.
    if (declared > room / entry) return status::corrupt("BMP palette larger than the file");
    declared = most;
  }
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(declared, room / entry));
  h.palette.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = start + i * entry;
    h.palette[i * 4] = head[at + 2];
    h.palette[i * 4 + 1] = head[at + 1];
    h.palette[i * 4 + 2] = head[at];
    h.palette[i * 4 + 3] = 255;
  }
  return status::ok();
}

// Where a bitmap's parts lie in the data given to the decoder.
struct dib_place {
  std::size_t header_at = 0;     // the info header
  std::size_t pixel_offset = 0;  // the pixel data, from the file header (not for icons)
  bool icon = false;             // an icon's bitmap: see decode_icon_bitmap
};

// Everything parse_header reads lies within this many bytes of the data's
// start: the file header, the largest info header, four masks and a
// palette of 256 entries.
constexpr std::size_t header_reach = 2048;

// Reads the headers and the palette from `head`, the first bytes of data
// of `size` bytes in all: all of them, or header_reach at least.
status parse_header(bytes_view head, std::uint64_t size, const dib_place& place, bmp_header& h) {
  if (size < place.header_at || size - place.header_at < 4) {
    return status::corrupt("BMP header truncated");
  }
  const std::uint32_t header_size = le32(head, place.header_at);
  header_kind kind;
  if (header_size == 12) {
    kind = header_kind::core;
  } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 || header_size == 124) {
    kind = header_kind::windows;
  } else if (header_size >= 16 && header_size <= 64) {
    kind = header_kind::os2;
  } else {
    return status::corrupt("BMP info header of unknown size");
  }
  if (place.icon && kind != header_kind::windows) return status::corrupt("icon bitmap header of unknown size");
  const std::size_t header_end = place.header_at + header_size;
  if (size < header_end) return status::corrupt("BMP header truncated");
  // A field of the info header at `at`, 0 when the header is too short.
  const auto field = [&](std::size_t at) -> std::uint32_t {
    return at + 4 <= header_size ? le32(head, place.header_at + at) : 0;
  };

  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned planes = 0;
  if (kind == header_kind::core) {
    width = le16(head, place.header_at + 4);
    height = le16(head, place.header_at + 6);
    planes = le16(head, place.header_at + 8);
    h.bits = le16(head, place.header_at + 10);
  } else {
    width = static_cast<std::int32_t>(le32(head, place.header_at + 4));
    height = static_cast<std::int32_t>(le32(head, place.header_at + 8));
    planes = le16(head, place.header_at + 12);
    h.bits = le16(head, place.header_at + 14);
  }
  const auto compression = static_cast<compression_code>(field(16));
  const std::uint32_t image_size = field(20);
  const std::uint32_t colours_used = field(32);
  if (planes != 1) return status::corrupt("BMP plane count is not 1");
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
    return status::corrupt("BMP picture size is invalid");
  }
  h.icon = place.icon;
  h.width = static_cast<std::uint32_t>(width);
  h.top_down = height < 0;
  h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  if (place.icon) {
    // The height counts the colour picture and the AND mask below it.
    if (h.top_down || h.height % 2 != 0) return status::corrupt("icon bitmap height is not twice the picture's");
    h.height /= 2;
    if (compression != compression_code::rgb) return status::unsupported("compressed icon bitmap");
  }

  std::size_t mask_bytes = 0;
  switch (compression) {
    case compression_code::rgb:
      h.enc = encoding::rgb;
      break;
    case compression_code::rle8:
      h.enc = encoding::rle8;
      break;
    case compression_code::rle4:
      h.enc = encoding::rle4;
      break;
    case compression_code::bitfields:
    case compression_code::alpha_bitfields:
      if (kind == header_kind::os2) {
        if (compression == compression_code::bitfields) return status::unsupported("BMP Huffman compression");
        return status::corrupt("BMP compression is unknown");
      }
      h.enc = encoding::bitfields;
      // A bare Windows 3 header keeps the masks after it: three, or four
      // with alpha.
      if (header_size == 40) mask_bytes = compression == compression_code::bitfields ? 12 : 16;
      break;
    case compression_code::jpeg:
      return status::unsupported(kind == header_kind::os2 ? "BMP RLE24 compression" : "BMP with embedded JPEG");
    case compression_code::png:
      return status::unsupported("BMP with embedded PNG");
    case compression_code::cmyk:
    case compression_code::cmyk_rle8:
    case compression_code::cmyk_rle4:
      return status::unsupported("CMYK BMP");
    default:
      return status::corrupt("BMP compression is unknown");
  }
  const bool bits_ok = h.enc == encoding::rle8        ? h.bits == 8
                       : h.enc == encoding::rle4      ? h.bits == 4
                       : h.enc == encoding::bitfields ? h.bits == 16 || h.bits == 32
                                                      : h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8 ||
                                                            h.bits == 16 || h.bits == 24 || h.bits == 32;
  if (!bits_ok) {
    if (h.enc == encoding::rgb) return status::unsupported("BMP bit count not read");
    return status::corrupt("BMP bit count does not fit its compression");
  }
  if (h.top_down && (h.enc == encoding::rle8 || h.enc == encoding::rle4)) {
    return status::corrupt("top-down BMP cannot be compressed");
  }

  const std::uint64_t declared =
      kind == header_kind::core || colours_used == 0 ? (indexed(h) ? std::uint64_t{1} << h.bits : 0) : colours_used;
  const std::size_t entry = kind == header_kind::core ? 3 : 4;
  // An icon's pixel data follow its colour table at once.
  const std::uint64_t offset = place.icon ? header_end + declared * entry : place.pixel_offset;
  if (offset < header_end + mask_bytes || offset > size) {
    return status::corrupt("BMP pixel data offset out of the file");
  }
  h.pixel_offset = offset;
  if (image_size > size - h.pixel_offset) return status::corrupt("BMP pixel data shorter than its header says");

  if (h.enc == encoding::bitfields) {
    std::array<std::uint32_t, 4> masks{};
    for (std::size_t i = 0; i < mask_bytes / 4; ++i) masks[i] = le32(head, header_end + i * 4);
    if (mask_bytes == 0) {
      for (std::size_t i = 0; i < 4; ++i) masks[i] = field(40 + i * 4);
    }
    if (status s = read_masks(masks, h); !s.is_ok()) return s;
  } else if (h.bits == 16) {
    if (status s = read_masks({0x7c00, 0x3e0, 0x1f, 0}, h); !s.is_ok()) return s;
  } else if (h.bits == 32) {
    // An icon's fourth byte is its alpha.
    if (status s = read_masks({0xff0000, 0xff00, 0xff, place.icon ? 0xff000000 : 0}, h); !s.is_ok()) return s;
  }

  if (indexed(h)) {
    if (status s = read_palette(head, header_end + mask_bytes, entry, declared, h); !s.is_ok()) return s;
    if (h.palette.empty()) return status::corrupt("BMP palette is empty");
  }
  return status::ok();
}

image_shape shape_of(const bmp_header& h) {
  image_shape shape;
  shape.width = h.width;
  shape.height = h.height;
  if (h.icon) {
    shape.format = pixel_format::rgba;
  } else if (indexed(h)) {
    shape.format = pixel_format::palette;
    shape.bit_depth = static_cast<std::uint8_t>(h.bits);
    shape.palette = h.palette;
  } else {
    shape.format = h.channels[3].mask != 0 ? pixel_format::rgba : pixel_format::rgb;
    shape.bit_depth = static_cast<std::uint8_t>(h.out_depth);
  }
  return shape;
}

// Writes one bit-field channel of `pixel` at `out`, scaled to `out_depth`.
std::uint8_t* put_channel(std::uint8_t* out, std::uint32_t pixel, const channel& c, unsigned out_depth) {
  const std::uint32_t v = (pixel & c.mask) >> c.shift;
  if (out_depth == 8) {
    *out = static_cast<std::uint8_t>(c.bits == 8 ? v : (std::uint64_t{v} * 255 + c.max / 2) / c.max);
    return out + 1;
  }
  const auto w = static_cast<std::uint16_t>(c.bits == 16 ? v : (std::uint64_t{v} * 65535 + c.max / 2) / c.max);
  out[0] = static_cast<std::uint8_t>(w >> 8);
  out[1] = static_cast<std::uint8_t>(w);
  return out + 2;
}

// Converts one stored row `src` into delivered samples in `out`, adding the
// pixels' spare bits to `spare`; false when an index is beyond the palette.
bool convert_row(const bmp_header& h, const std::uint8_t* src, std::uint8_t* out, std::uint32_t& spare) {
  if (h.bits == 8) {
    const std::size_t count = palette_count(h);
    for (std::uint32_t x = 0; x < h.width; ++x) {
      if (src[x] >= count) return false;
      out[x] = src[x];
    }
    return true;
  }
  if (indexed(h)) {
    const std::size_t count = palette_count(h);
    const unsigned per_byte = 8 / h.bits;
    const unsigned value_mask = (1u << h.bits) - 1;
    for (std::uint32_t x = 0; x < h.width; ++x) {
      const unsigned shift = 8 - h.bits * (x % per_byte + 1);
      const std::uint8_t index = static_cast<std::uint8_t>(src[x / per_byte] >> shift & value_mask);
      if (index >= count) return false;
      out[x] = index;
    }
    return true;
  }
  if (h.bits == 24) {
    for (std::uint32_t x = 0; x < h.width; ++x, src += 3, out += 3) {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
    }
    return true;
  }
  const bool alpha = h.channels[3].mask != 0;
  const std::size_t step = h.bits / 8;
  for (std::uint32_t x = 0; x < h.width; ++x, src += step) {
    const bytes_view stored(src, step);
    const std::uint32_t pixel = step == 2 ? le16(stored, 0) : le32(stored, 0);
    spare |= pixel & h.spare;
    for (std::size_t i = 0; i < (alpha ? 4u : 3u); ++i) out = put_channel(out, pixel, h.channels[i], h.out_depth);
  }
  return true;
}

// Turns one row of an icon below 32 bits, converted into `samples`
// (indices or RGB), into RGBA in `out`, its alpha from the AND mask row
// `mask`: bit 1 is transparent.
void apply_icon_mask(const bmp_header& h, const std::uint8_t* samples, const std::uint8_t* mask, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < h.width; ++x, out += 4) {
    const std::uint8_t* colour = indexed(h) ? &h.palette[std::size_t{samples[x]} * 4] : samples + std::size_t{x} * 3;
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
    out[3] = (mask[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
  }
}

// Stored rows of `stride` bytes from `offset` on, read a block of rows at a
// time in the order they are asked for (upwards for a bottom-up picture).
// The first block is small and each one after it twice the one before, up
// to block_bytes, so that a decoder that stops early reads little more
// than the rows it delivered.
class row_window {
 public:
  row_window(const byte_source& source, std::uint64_t offset, std::size_t stride, std::uint32_t height, bool upwards)
      : source_(source), offset_(offset), stride_(stride), height_(height), upwards_(upwards) {}

  // The stored row `index` (below the height), read when not at hand.
  status row(std::uint32_t index, const std::uint8_t*& out) {
    if (index < first_ || index - first_ >= count_) {
      block_limit_ = block_.empty() ? first_block_bytes : std::min(block_bytes, 2 * block_limit_);
      const auto most = static_cast<std::uint32_t>(std::max<std::size_t>(1, block_limit_ / stride_));
      count_ = upwards_ ? std::min(most, index + 1) : std::min(most, height_ - index);
      first_ = upwards_ ? index + 1 - count_ : index;
      block_.resize(std::size_t{count_} * stride_);
      if (status s = source_.read_at(offset_ + std::uint64_t{first_} * stride_, block_); !s.is_ok()) {
        count_ = 0;
        return s;
      }
    }
    out = block_.data() + std::size_t{index - first_} * stride_;
    return status::ok();
  }

 private:
  static constexpr std::size_t first_block_bytes = std::size_t{8} << 10;
  static constexpr std::size_t block_bytes = std::size_t{256} << 10;
  const byte_source& source_;
  std::uint64_t offset_;
  std::size_t stride_;
  std::uint32_t height_;
  bool upwards_;
  std::vector<std::uint8_t> block_;
  std::size_t block_limit_ = 0;  // the most bytes the last block could take
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

// Hands over, as one detail after the rows, the bits of every pixel that no
// mask claims: a label and the spare mask, then each pixel's spare bits in
// place, in its own size and byte order, rows in the order delivered. Read
// again from `source`, since they are only wanted when some bit is set.
status add_spare_bits(const byte_source& source, const bmp_header& h, std::size_t stride, frame_sink& sink) {
  constexpr std::string_view label = "BMP spare bits";
  std::vector<std::uint8_t> prefix(label.begin(), label.end());
  for (unsigned i = 0; i < 4; ++i) prefix.push_back(static_cast<std::uint8_t>(h.spare >> (8 * i)));
  const std::size_t step = h.bits / 8;
  // The stored rows hold every pixel, so this is no more than the file.
  sink.begin_detail(prefix.size() + std::uint64_t{h.width} * h.height * step);
  sink.add_detail_part(prefix);
  row_window pixels(source, h.pixel_offset, stride, h.height, !h.top_down);
  std::vector<std::uint8_t> out(std::size_t{h.width} * step);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::uint8_t* src = nullptr;
    if (status s = pixels.row(h.top_down ? y : h.height - 1 - y, src); !s.is_ok()) return s;
    for (std::size_t i = 0; i < out.size(); i += step) {
      const bytes_view stored(src + i, step);
      const std::uint32_t bits = (step == 2 ? le16(stored, 0) : le32(stored, 0)) & h.spare;
      for (std::size_t b = 0; b < step; ++b) out[i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    sink.add_detail_part(out);
  }
  return status::ok();
}

// Hands over a 32-bit icon's AND mask, read from `mask`, as one detail after
// the rows when any of its bits is set: a label, then the rows top first,
// each in whole bytes with the bits past the width (padding) cleared.
status add_icon_mask(const bmp_header& h, row_window& mask, frame_sink& sink) {
  constexpr std::string_view label = "icon AND mask";
  const std::size_t row_bytes = (std::size_t{h.width} + 7) / 8;
  const auto last_bits = static_cast<std::uint8_t>(0xff00u >> ((h.width - 1) % 8 + 1));
  // No larger than the mask as stored, which lies in memory.
  std::vector<std::uint8_t> detail(label.begin(), label.end());
  bool set = false;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::uint8_t* row = nullptr;
    if (status s = mask.row(h.height - 1 - y, row); !s.is_ok()) return s;
    detail.insert(detail.end(), row, row + row_bytes);
    detail.back() &= last_bits;
    set = set || std::any_of(detail.end() - static_cast<std::ptrdiff_t>(row_bytes), detail.end(),
                             [](std::uint8_t b) { return b != 0; });
  }
  if (set) sink.add_detail(detail);
  return status::ok();
}

status decode_uncompressed(const byte_source& source, const bmp_header& h, frame_sink& sink) {
  const std::uint64_t size = source.size();
  const std::uint64_t stride = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
  const std::uint64_t available = size - h.pixel_offset;
  if (stride > available || h.height > available / stride) return status::corrupt("BMP pixel data truncated");
  // An icon's 1-bit AND mask follows its colour picture, rows bottom up.
  const std::uint64_t mask_stride = (std::uint64_t{h.width} + 31) / 32 * 4;
  const std::uint64_t mask_offset = h.pixel_offset + stride * h.height;
  if (h.icon && (mask_stride > size - mask_offset || h.height > (size - mask_offset) / mask_stride)) {
    return status::corrupt("icon AND mask truncated");
  }
  const image_shape shape = shape_of(h);
  const std::optional<std::size_t> row_bytes = row_size(shape);
  if (!row_bytes) return status::too_large("BMP row too wide");
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;

  // Icons below 32 bits convert each row as a BMP would, then add the mask.
  const bool masked = h.icon && h.bits < 32;
  std::vector<std::uint8_t> row(*row_bytes);
  std::vector<std::uint8_t> samples(masked ? std::size_t{h.width} * (indexed(h) ? 1 : 3) : 0);
  // Both fit in memory: the stride is at most 4 bytes a pixel more than
  // the row, the mask's an eighth of a byte a pixel.
  row_window pixels(source, h.pixel_offset, static_cast<std::size_t>(stride), h.height, !h.top_down);
  row_window mask(source, mask_offset, static_cast<std::size_t>(mask_stride), h.height, true);
  std::uint32_t spare = 0;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::uint32_t stored = h.top_down ? y : h.height - 1 - y;
    const std::uint8_t* src = nullptr;
    if (status s = pixels.row(stored, src); !s.is_ok()) return s;
    if (!convert_row(h, src, masked ? samples.data() : row.data(), spare)) {
      return status::corrupt("BMP palette index beyond the palette");
    }
    if (masked) {
      const std::uint8_t* mask_row = nullptr;
      if (status s = mask.row(stored, mask_row); !s.is_ok()) return s;
      apply_icon_mask(h, samples.data(), mask_row, row.data());
    }
    sink.put_row(row);
    // Enough: neither the spare bits nor an icon's mask are looked at.
    if (sink.has_enough()) return status::ok();
  }
  if (spare != 0) {
    if (status s = add_spare_bits(source, h, static_cast<std::size_t>(stride), sink); !s.is_ok()) return s;
  }
  if (h.icon && h.bits == 32) return add_icon_mask(h, mask, sink);
  return status::ok();
}

// Where RLE decoding of one stored row starts: the command at `pos`, with
// the pixels left of `x` skipped. Rows count from the bottom.
struct rle_cursor {
  std::uint64_t pos = 0;
  std::uint32_t row = 0;
  std::uint32_t x = 0;
};

// Runs the RLE commands of the row `c` points at, read from `r` (at c.pos),
// writing indices into `out` unless it is empty. Leaves `c` at the start of
// the next row, or sets `finished` at the end of the picture. Corrupt when
// a run leaves the row or the picture, the data end early or an index is
// beyond the palette.
status rle_row(buffered_reader& r, const bmp_header& h, rle_cursor& c, std::span<std::uint8_t> out, bool& finished) {
  const bool four = h.enc == encoding::rle4;
  const std::size_t colours = palette_count(h);
  const bool in_picture = c.row < h.height;
  // Stores `count` indices, the i-th being index_at(i), at the cursor.
  const auto put = [&](auto index_at, unsigned count) -> status {
    if (!in_picture || count > h.width - c.x) return status::corrupt("BMP RLE run leaves the picture");
    for (unsigned i = 0; i < count; ++i) {
      const std::uint8_t index = index_at(i);
      if (index >= colours) return status::corrupt("BMP palette index beyond the palette");
      if (!out.empty()) out[c.x + i] = index;
    }
    c.x += count;
    return status::ok();
  };
  std::array<std::uint8_t, 256> bytes;
  // Takes the next `n` bytes into `bytes`.
  const auto take = [&](std::size_t n) -> status {
    if (r.left() < n) return status::corrupt("BMP RLE data truncated");
    return r.read(std::span(bytes).first(n));
  };
  for (;;) {
    c.pos = r.pos();
    // The end-of-picture mark is required: without it the data may be cut.
    if (status s = take(2); !s.is_ok()) return s;
    const unsigned first = bytes[0];
    const std::uint8_t second = bytes[1];
    if (first != 0) {
      const auto index_at = [&](unsigned i) -> std::uint8_t {
        return !four ? second : i % 2 == 0 ? second >> 4 : second & 15;
      };
      if (status s = put(index_at, first); !s.is_ok()) return s;
      continue;
    }
    switch (second) {
      case 0:  // end of row
        if (!in_picture) return status::corrupt("BMP RLE rows beyond the picture");
        ++c.row;
        c.x = 0;
        c.pos = r.pos();
        return status::ok();
      case 1:  // end of picture
        finished = true;
        c.pos = r.pos();
        return status::ok();
      case 2: {  // move right and up
        if (status s = take(2); !s.is_ok()) return s;
        const unsigned dx = bytes[0];
        const unsigned dy = bytes[1];
        if (!in_picture || dy >= h.height - c.row || dx > h.width - c.x) {
          return status::corrupt("BMP RLE delta leaves the picture");
        }
        c.x += dx;
        if (dy == 0) continue;
        c.row += dy;
        c.pos = r.pos();
        return status::ok();
      }
      default: {  // `second` literal indices, padded to 16 bits
        const std::size_t size = four ? (second + 1u) / 2 : second;
        const std::size_t padded = size + size % 2;
        if (status s = take(padded); !s.is_ok()) return s;
        const std::uint8_t* literal = bytes.data();
        const auto index_at = [&](unsigned i) -> std::uint8_t {
          return !four ? literal[i] : i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15;
        };
        if (status s = put(index_at, second); !s.is_ok()) return s;
        continue;
      }
    }
  }
}

// RLE rows are stored bottom up and a row can only be found by decoding the
// rows below it, so a first pass checks the whole stream and notes where
// each row starts and ends (at most one note per two bytes of data); the
// second pass decodes the rows top first from those notes. A sink that has
// enough stops the second pass; the first has read the whole stream by then.
status decode_rle(const byte_source& source, const bmp_header& h, frame_sink& sink) {
  const image_shape shape = shape_of(h);
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;

  struct note {
    rle_cursor at;
    std::uint64_t end = 0;  // where the row's commands end
  };
  std::vector<note> starts;
  buffered_reader r(source);
  r.seek(h.pixel_offset);
  rle_cursor c{h.pixel_offset, 0, 0};
  for (bool finished = false; !finished;) {
    const rle_cursor at = c;
    if (status s = rle_row(r, h, c, {}, finished); !s.is_ok()) return s;
    if (at.row < h.height) starts.push_back({at, c.pos});
  }

  std::vector<std::uint8_t> row(h.width);
  auto next = starts.rbegin();
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::uint32_t stored = h.height - 1 - y;
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    if (next != starts.rend() && next->at.row == stored) {
      rle_cursor at = next->at;
      r.seek(at.pos, next->end);
      ++next;
      bool finished = false;
      if (status s = rle_row(r, h, at, row, finished); !s.is_ok()) return s;
    }
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  return status::ok();
}

}  // namespace

status decode_bmp(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_bmp_streaming(source, sink);
}

status decode_bmp_streaming(const byte_source& source, frame_sink& sink) {
  const std::uint64_t size = source.size();
  if (size < file_header_size + 4) return status::corrupt("BMP header truncated");
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, header_reach)));
  if (status s = source.read_at(0, head); !s.is_ok()) return s;
  if (le32(head, 2) > size) return status::corrupt("BMP file shorter than its header says");
  bmp_header h;
  if (status s = parse_header(head, size, {file_header_size, le32(head, 10), false}, h); !s.is_ok()) return s;
  if (h.enc == encoding::rle4 || h.enc == encoding::rle8) return decode_rle(source, h, sink);
  return decode_uncompressed(source, h, sink);
}

status decode_icon_bitmap(std::span<const std::uint8_t> dib, frame_sink& sink) {
  bmp_header h;
  if (status s = parse_header(dib, dib.size(), {0, 0, true}, h); !s.is_ok()) return s;
  const memory_source source(dib);
  return decode_uncompressed(source, h, sink);
}

}  // namespace veskador
