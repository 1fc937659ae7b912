// SPDX-License-Identifier: MIT
// format_table: every picture format read, one row each: the signatures
// its files begin with, the check that tells its header from other data
// that begins the same way, and its decoder. sniff_format walks the rows to
// name a file's format; content_key takes the decoder from the same row.
//
// A new format is a decoder (declared in decoders.hpp) and a row here, with
// a value of its own in image_format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "key/formats/pixels.hpp"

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

// Bytes at an offset from the file's start; '?' in `bytes` matches any
// byte.
struct format_signature {
  std::size_t offset = 0;
  std::string_view bytes;
};

struct format_row {
  image_format format = image_format::none;
  std::string_view name;  // as people call the format, for messages
  // The file begins with any one of these.
  std::span<const format_signature> signatures;
  // For a signature so short or common that other files begin with it too:
  // whether `head` (the file's first bytes, as sniff_format is given them,
  // fewer for a short file), which carries the signature, goes on as this
  // format's header does. Null when the signature is enough.
  bool (*plausible)(std::span<const std::uint8_t> head) = nullptr;
  // No default, so that a row that leaves it out does not compile
  // (-Wmissing-field-initializers).
  decode_function decode;
  // The decoder that reads the file as it goes, or null when the format's
  // library needs the whole file in memory. Files of formats with one are
  // never read whole, so no limit on their size applies.
  streaming_decode_function decode_streaming;
};

// The rows, in the order sniff_format tries them: the first row with a
// signature at the file's start and a header that passes its check names
// the format.
std::span<const format_row> format_table();

// The row of `format`; null for none.
const format_row* find_format(image_format format);

// The signatures that decoders look for as well: a PNG stored inside an
// icon, a raw JPEG 2000 codestream rather than a JP2 file, QOI's own check.
inline constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
inline constexpr std::string_view jpeg2000_codestream_signature{"\xFF\x4F\xFF\x51", 4};
inline constexpr std::string_view qoi_signature{"qoif", 4};

}  // namespace veskador
