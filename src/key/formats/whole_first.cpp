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
    case image_format::webp:  // libwebp decodes a picture whole in one call
    case image_format::jxl:
    case image_format::jpeg2000:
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
