// SPDX-License-Identifier: MIT
#include "key/formats/whole_first.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "key/formats/decoders.hpp"

namespace veskador {
namespace {

// The byte at `offset`, or -1 past the end or when the read fails.
int byte_at(const byte_source& source, std::uint64_t offset) {
  if (offset >= source.size()) return -1;
  std::array<std::uint8_t, 1> b{};
  if (!source.read_at(offset, b).is_ok()) return -1;
  return b[0];
}

// JPEG: the frame marker (SOF) that comes first after the segments before
// it: progressive (SOF2, SOF6, SOF10, SOF14) means every scan is read
// before the first row.
bool jpeg_progressive(const byte_source& source) {
  std::uint64_t at = 2;  // past SOI
  for (int segments = 0; segments < 256; ++segments) {
    std::array<std::uint8_t, 4> marker{};
    if (at > source.size() || source.size() - at < marker.size() || !source.read_at(at, marker).is_ok()) {
      return false;
    }
    if (marker[0] != 0xFF) return false;
    const std::uint8_t type = marker[1];
    if (type == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (type == 0xC2 || type == 0xC6 || type == 0xCA || type == 0xCE) return true;
    if ((type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC) || type == 0xDA) {
      return false;
    }
    at += 2 + ((std::uint64_t{marker[2]} << 8) | marker[3]);
  }
  return false;
}

// PNG: the interlace method in IHDR, which must come first.
bool png_interlaced(const byte_source& source) { return byte_at(source, 28) > 0; }

// GIF: the first image's interlace flag, past the global palette and the
// extensions before it.
bool gif_interlaced(const byte_source& source) {
  const int flags = byte_at(source, 10);
  if (flags < 0) return false;
  std::uint64_t at = 13;
  if (flags & 0x80) at += 3 * (std::uint64_t{1} << ((flags & 7) + 1));
  for (int blocks = 0; blocks < 4096; ++blocks) {
    const int introducer = byte_at(source, at);
    if (introducer == 0x2C) {
      const int image_flags = byte_at(source, at + 9);
      return image_flags >= 0 && (image_flags & 0x40) != 0;
    }
    if (introducer != 0x21) return false;
    at += 2;  // introducer, label
    for (int size = byte_at(source, at); size > 0; size = byte_at(source, at)) at += 1 + size;
    if (byte_at(source, at) != 0) return false;
    ++at;
  }
  return false;
}

// WebP: an animation (VP8X's animation flag) is decoded frame by frame
// from memory; a still picture by rows.
bool webp_animated(const byte_source& source) {
  std::array<std::uint8_t, 4> chunk{};
  if (source.size() < 21 || !source.read_at(12, chunk).is_ok()) return false;
  if (chunk != std::array<std::uint8_t, 4>{'V', 'P', '8', 'X'}) return false;
  const int flags = byte_at(source, 20);
  return flags >= 0 && (flags & 0x02) != 0;
}

std::uint32_t big_endian_32(const std::array<std::uint8_t, 4>& b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// JPEG 2000: decoded a band of tile rows at a time when its codestream has
// more than one row of tiles (SIZ: the image's and a tile's height and
// offsets); a JP2 file's codestream is its jp2c box.
bool jpeg2000_untiled(const byte_source& source) {
  std::uint64_t at = 0;
  std::array<std::uint8_t, 4> word{};
  const auto word_at = [&](std::uint64_t offset) {
    return offset <= source.size() && source.size() - offset >= 4 && source.read_at(offset, word).is_ok();
  };
  if (!word_at(0)) return true;
  if (word != std::array<std::uint8_t, 4>{0xFF, 0x4F, 0xFF, 0x51}) {
    // Boxes up to the codestream's.
    for (int boxes = 0;; ++boxes) {
      if (boxes == 64 || !word_at(at)) return true;
      std::uint64_t size = big_endian_32(word);
      if (!word_at(at + 4)) return true;
      if (word == std::array<std::uint8_t, 4>{'j', 'p', '2', 'c'}) {
        at += 8;
        break;
      }
      if (size < 8) return true;  // a large box or one to the end: no codestream found cheaply
      at += size;
    }
    if (!word_at(at) || word != std::array<std::uint8_t, 4>{0xFF, 0x4F, 0xFF, 0x51}) return true;
  }
  // SOC, then SIZ: marker, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz,
  // YTsiz, XTOsiz, YTOsiz.
  if (!word_at(at + 12)) return true;
  const std::uint64_t height = big_endian_32(word);
  if (!word_at(at + 28)) return true;
  const std::uint64_t tile_height = big_endian_32(word);
  if (!word_at(at + 36)) return true;
  const std::uint64_t tile_top = big_endian_32(word);
  if (tile_height == 0 || tile_top >= height) return true;
  return height - tile_top <= tile_height;
}

}  // namespace

bool decodes_whole_first(image_format format, const byte_source& source) {
  switch (format) {
    case image_format::jpeg:
      return jpeg_progressive(source);
    case image_format::png:
      return png_interlaced(source);
    case image_format::gif:
      return gif_interlaced(source);
    case image_format::heif: {
      // Decoded from memory: the source is the whole file held.
      std::vector<std::uint8_t> data(static_cast<std::size_t>(source.size()));
      if (!source.read_at(0, data).is_ok()) return false;
      return heif_decodes_whole_first(data);
    }
    case image_format::webp:
      return webp_animated(source);
    case image_format::jpeg2000:
      return jpeg2000_untiled(source);
    case image_format::jxl:
    case image_format::raw:
      return true;
    case image_format::none:
    case image_format::bmp:
    case image_format::tiff:
    case image_format::ico:
    case image_format::pnm:
    case image_format::qoi:
      return false;
  }
  return false;
}

}  // namespace veskador
