// SPDX-License-Identifier: MIT
// format_table: every picture format read, one row each: the names people
// know it by, the signatures its files begin with, the check that tells its
// header from other data that begins the same way, and its decoder.
// sniff_format walks the rows to name a file's format; content_key takes the
// decoder from the same row. The texts that list the formats read (README.md,
// the manual page, the Windows README.txt, the package's description) are
// checked against the rows' names by tests/key/formats/format_texts_test.cpp.
//
// A new format is a decoder (declared in decoders.hpp) and a row here, with
// a value of its own in image_format (README.md, "Adding a format").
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
  raw,  // camera raw files, LibRaw's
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
  // The other names people know it by (the formats this row reads too, its
  // file types), ", " between them; empty for none. Every text that lists
  // the formats read names the format by `name` and by each of these.
  std::string_view also_named;
  // Its kinds and the file types it stands for that only README.md's table
  // of formats lists in full, ", " between them; empty for none.
  std::string_view kinds;
  // The file begins with any one of these; empty for a format whose files
  // begin with nothing of their own, which `plausible` alone tells.
  std::span<const format_signature> signatures;
  // For a signature so short or common that other files begin with it too:
  // whether `head` (the file's first bytes, as sniff_format is given them,
  // fewer for a short file), which carries the signature, goes on as this
  // format's header does. Null when the signature is enough; never null in
  // a row without signatures.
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
// the format. So where files of two formats can begin alike, the row with
// the stricter check comes first and the other takes what that check
// refuses: camera raw before TIFF, whose signatures it shares; a short or
// weak signature after the formats whose files it could shadow. The rows
// without signatures come last: a file that no signature claims is offered
// to their checks alone.
std::span<const format_row> format_table();

// Whether `rows` can be walked as a format table: every row has a format of
// its own (a second row of a format would never be reached by find_format)
// and a name, and a row without signatures has a check and no row with
// signatures after it. (Whether a decoder is given is no constant
// expression in every build; a row without one does not compile, see
// format_row::decode.)
constexpr bool format_rows_valid(std::span<const format_row> rows) {
  bool unsigned_seen = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const format_row& row = rows[i];
    if (row.format == image_format::none || row.name.empty()) return false;
    if (row.signatures.empty() && row.plausible == nullptr) return false;
    if (!row.signatures.empty() && unsigned_seen) return false;
    unsigned_seen = unsigned_seen || row.signatures.empty();
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].format == row.format) return false;
    }
  }
  return true;
}

// The row of `format`; null for none.
const format_row* find_format(image_format format);

// What the first directory of a TIFF-shaped file (IFD0 and the strings it
// points to) says of it being a camera's raw file, from `head`, the file's
// first bytes: entries and strings past its end are not seen.
enum class raw_marks {
  none,
  // IFD0 names a camera maker (Make). Raw files of most makers say no more
  // there (NEF, ARW, PEF, SRW, 3FR, ERF, MEF, MOS, KDC, DCR, IIQ), but
  // plain TIFFs written by cameras or scanners do too.
  maker,
  // A raw file by its own declaration: IFD0 holds DNGVersion, or the header
  // carries Canon's CR2 mark.
  raw,
};
raw_marks tiff_raw_marks(std::span<const std::uint8_t> head);

// The marks are looked for over tiff_directory_window bytes from where the
// first directory starts, when it starts within the first tiff_sniff_size
// bytes: the first buffer that the digest of a TIFF's bytes reads anyway
// (key/content_key.hpp, file_digest_buffer), so the look costs a TIFF no
// read of its own. Raw files mostly put that directory at the start; one
// put after more than a MiB of other data is seen by its header alone.
inline constexpr std::size_t tiff_directory_window = 16384;
inline constexpr std::size_t tiff_sniff_size = std::size_t{1} << 20;

// How many leading bytes of a TIFF-shaped file whose first bytes (at least
// its 8-byte header) are `head` tiff_raw_marks is given: up to the end of
// its first directory's window, at most tiff_sniff_size; the header and
// Canon's mark when the directory starts further on; 0 for a file that is
// no classic TIFF.
std::size_t tiff_marks_extent(std::span<const std::uint8_t> head);

// The signatures that decoders look for as well: a PNG stored inside an
// icon, a raw JPEG 2000 codestream rather than a JP2 file, QOI's own check.
inline constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
inline constexpr std::string_view jpeg2000_codestream_signature{"\xFF\x4F\xFF\x51", 4};
inline constexpr std::string_view qoi_signature{"qoif", 4};

}  // namespace veskador
