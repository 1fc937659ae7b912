// sniff: tells a file's picture format from its first bytes.
//
// This is the one place that knows the formats' signatures; decoders assume
// they are only handed data that passed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veskador {

enum class image_format {
  none,
  bmp,
  gif,
  jpeg,
  png,
  tiff,
  webp,
  ico,
  pnm,
  qoi,
  heif,  // HEIF/HEIC and AVIF: ISO-BMFF with an image brand
  jxl,
  jpeg2000,
};

// How many leading bytes sniff_format looks at; fewer are fine for short
// files.
inline constexpr std::size_t sniff_size = 64;

// The format whose signature `head` (the file's first bytes) carries, or
// none.
image_format sniff_format(std::span<const std::uint8_t> head);

}  // namespace veskador
