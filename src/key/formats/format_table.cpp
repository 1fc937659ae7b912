// SPDX-License-Identifier: MIT
#include "key/formats/format_table.hpp"

#include <algorithm>
#include <iterator>

#include "key/formats/decoders.hpp"
#include "support/byte_order.hpp"

namespace veskador {
namespace {

using namespace std::string_view_literals;
using head_view = std::span<const std::uint8_t>;

// Each format's signatures and, for the weak ones, the check of what
// follows them; the rows at the end. Where a format has several
// signatures, they are tried in the order given.

constexpr format_signature png_signatures[] = {{0, png_signature}};

constexpr format_signature jpeg_signatures[] = {{0, "\xFF\xD8\xFF"sv}};

constexpr format_signature gif_signatures[] = {{0, "GIF87a"sv}, {0, "GIF89a"sv}};

constexpr format_signature webp_signatures[] = {{0, "RIFF????WEBP"sv}};

constexpr format_signature tiff_signatures[] = {
    {0, "II*\0"sv},
    {0, "MM\0*"sv},
    {0, "II+\0"sv},  // BigTIFF
    {0, "MM\0+"sv},
};

constexpr format_signature bmp_signatures[] = {{0, "BM"sv}};

// "BM" starts many text files too; a real BMP follows it with a known
// info-header size at offset 14.
bool plausible_bmp(head_view head) {
  if (head.size() < 18) return false;
  const std::uint32_t size = le32(head, 14);
  constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
  return std::find(std::begin(known), std::end(known), size) != std::end(known);
}

constexpr format_signature qoi_signatures[] = {{0, qoi_signature}};

// "qoif" could start text; a QOI header goes on with a channel count of 3
// or 4 and a colour space of 0 or 1.
bool plausible_qoi(head_view head) { return head.size() >= 14 && (head[12] == 3 || head[12] == 4) && head[13] <= 1; }

constexpr format_signature ico_signatures[] = {
    {0, "\0\0\1\0"sv},  // icon
    {0, "\0\0\2\0"sv},  // cursor
};

// Four bytes, three of them zero, are weak: an icon or cursor also has at
// least one directory entry whose data lie after the directory, and an
// icon's entry gives at most one plane and a known bit count.
bool plausible_ico(head_view head) {
  if (head.size() < 22) return false;
  const std::uint32_t count = le16(head, 4);
  if (count == 0 || le32(head, 14) == 0 || le32(head, 18) < 6 + 16 * count) return false;
  if (le16(head, 2) == 2) return true;  // a cursor's plane and bit count fields hold its hot spot
  constexpr std::uint16_t bit_counts[] = {0, 1, 2, 4, 8, 16, 24, 32};
  return le16(head, 10) <= 1 &&
         std::find(std::begin(bit_counts), std::end(bit_counts), le16(head, 12)) != std::end(bit_counts);
}

constexpr format_signature pnm_signatures[] = {
    {0, "P1"sv}, {0, "P2"sv}, {0, "P3"sv}, {0, "P4"sv}, {0, "P5"sv}, {0, "P6"sv}, {0, "P7"sv},
};

bool pnm_blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "P1" to "P7" start words and sentences; a PNM follows them with a blank
// and header numbers (a PAM with a header keyword). The head may end inside
// the header, after a long comment: that still counts.
bool plausible_pnm(head_view head) {
  if (head.size() < 3 || (!pnm_blank(head[2]) && head[2] != '#')) return false;
  std::size_t at = 2;
  // Passes blanks and comments; false when the head ends first.
  const auto skip_blanks = [&] {
    while (at < head.size()) {
      if (head[at] == '#') {
        while (at < head.size() && head[at] != '\n') ++at;
      } else if (pnm_blank(head[at])) {
        ++at;
      } else {
        return true;
      }
    }
    return false;
  };
  if (head[1] == '7') {
    if (!skip_blanks()) return true;
    const std::string_view rest(reinterpret_cast<const char*>(head.data()) + at, head.size() - at);
    for (std::string_view keyword : {"WIDTH"sv, "HEIGHT"sv, "DEPTH"sv, "MAXVAL"sv, "TUPLTYPE"sv, "ENDHDR"sv}) {
      if (keyword.substr(0, rest.size()) != rest.substr(0, keyword.size())) continue;
      return rest.size() <= keyword.size() || pnm_blank(static_cast<std::uint8_t>(rest[keyword.size()]));
    }
    return false;
  }
  const int numbers = head[1] == '1' || head[1] == '4' ? 2 : 3;
  for (int i = 0; i < numbers; ++i) {
    if (!skip_blanks()) return true;
    if (head[at] < '0' || head[at] > '9') return false;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') ++at;
    if (at == head.size()) return true;
    if (!pnm_blank(head[at]) && head[at] != '#') return false;
  }
  return true;
}

constexpr format_signature heif_signatures[] = {{4, "ftyp"sv}};

// "ftyp" opens every ISO-BMFF file (MP4 videos too); a HEIF or AVIF picture
// names an image brand as its major brand or among the compatible brands
// that fit in `head`.
bool plausible_heif(head_view head) {
  if (head.size() < 16) return false;
  const std::uint32_t size = be32(head, 0);
  if (size < 16 || size % 4 != 0) return false;
  constexpr std::string_view brands[] = {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv,
                                         "hevx"sv, "mif1"sv, "msf1"sv, "avif"sv, "avis"sv};
  const auto is_image_brand = [&](std::size_t at) {
    const std::string_view brand(reinterpret_cast<const char*>(head.data() + at), 4);
    return std::find(std::begin(brands), std::end(brands), brand) != std::end(brands);
  };
  if (is_image_brand(8)) return true;
  const std::size_t end = std::min<std::size_t>(size, head.size());
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    if (is_image_brand(at)) return true;
  }
  return false;
}

constexpr format_signature jxl_signatures[] = {
    {0, "\xFF\x0A"sv},  // bare codestream
    {0, "\0\0\0\x0CJXL \r\n\x87\n"sv},
};

constexpr format_signature jpeg2000_signatures[] = {
    {0, "\0\0\0\x0CjP  \r\n\x87\n"sv},  // JP2
    {0, jpeg2000_codestream_signature},
};

// Camera raw files: TIFF-shaped ones (DNG, CR2, NEF, ARW and most others)
// when their first directory carries a raw file's marks, and the formats of
// their own that LibRaw reads.
constexpr format_signature raw_signatures[] = {
    {0, "II*\0"sv},    {0, "MM\0*"sv},    {0, "FUJIFILMCCD-RAW"sv},  // RAF
    {4, "ftypcrx "sv},                                               // CR3
    {6, "HEAPCCDR"sv},                                               // CRW
    {0, "IIU\0"sv},                                                  // RW2, RWL
    {0, "IIRO"sv},                                                   // ORF
    {0, "IIRS"sv},     {0, "MMOR"sv},     {0, "FOVb"sv},             // X3F
    {0, "\0MRM"sv},                                                  // MRW
    {0, "IIII?waR"sv},                                               // IIQ
    {0, "MMMMRaw"sv},  {0, "NOKIARAW"sv},
};

// A file that begins like a TIFF is a raw file only with a raw file's
// marks; the other signatures are a raw format's own.
bool plausible_raw(head_view head) {
  if (!starts_with(head, "II*\0"sv) && !starts_with(head, "MM\0*"sv)) return true;
  return tiff_raw_marks(head) != raw_marks::none;
}

// Make strings in IFD0 of the makers whose cameras write TIFF-shaped raw
// files, as their strings begin (compared without case).
constexpr std::string_view camera_makers[] = {
    "Canon"sv,      "NIKON"sv,          "SONY"sv,      "PENTAX"sv,  "RICOH"sv,      "SAMSUNG"sv,
    "Hasselblad"sv, "SEIKO EPSON"sv,    "Mamiya"sv,    "Leaf"sv,    "Kodak"sv,      "EASTMAN KODAK"sv,
    "Phase One"sv,  "Leica"sv,          "Panasonic"sv, "OLYMPUS"sv, "OM Digital"sv, "FUJIFILM"sv,
    "Minolta"sv,    "KONICA MINOLTA"sv, "Sinar"sv,     "Sigma"sv,   "Imacon"sv,     "Nokia"sv,
    "DJI"sv,        "GoPro"sv,          "Xiaomi"sv,    "Apple"sv,   "Google"sv,     "Huawei"sv,
};

bool names_camera_maker(std::string_view make) {
  while (!make.empty() && make.front() == ' ') make.remove_prefix(1);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::any_of(std::begin(camera_makers), std::end(camera_makers), [&](std::string_view maker) {
    return make.size() >= maker.size() &&
           std::equal(maker.begin(), maker.end(), make.begin(), [&](char a, char b) { return lower(a) == lower(b); });
  });
}

// In the order sniff_format tries them (format_table.hpp).
constexpr format_row rows[] = {
    {image_format::png, "PNG", "", "APNG", png_signatures, nullptr, decode_png, decode_png_streaming},
    {image_format::jpeg, "JPEG", "", "", jpeg_signatures, nullptr, decode_jpeg, decode_jpeg_streaming},
    {image_format::gif, "GIF", "", "", gif_signatures, nullptr, decode_gif, decode_gif_streaming},
    {image_format::webp, "WebP", "", "", webp_signatures, nullptr, decode_webp, decode_webp_streaming},
    {image_format::raw, "camera raw", "",
     "DNG, CR2, CR3, CRW, NEF, NRW, ARW, SR2, SRF, ORF, RW2, RWL, RAF, PEF, SRW, 3FR, ERF, MEF, MOS, IIQ, X3F, KDC, "
     "DCR, MRW",
     raw_signatures, plausible_raw, decode_raw, nullptr},
    {image_format::tiff, "TIFF", "", "BigTIFF", tiff_signatures, nullptr, decode_tiff, decode_tiff_streaming},
    {image_format::bmp, "BMP", "", "", bmp_signatures, plausible_bmp, decode_bmp, decode_bmp_streaming},
    {image_format::qoi, "QOI", "", "", qoi_signatures, plausible_qoi, decode_qoi, decode_qoi_streaming},
    {image_format::ico, "ICO", "CUR", "", ico_signatures, plausible_ico, decode_ico, nullptr},
    {image_format::pnm, "PNM", "PBM, PGM, PPM, PAM", "", pnm_signatures, plausible_pnm, decode_pnm,
     decode_pnm_streaming},
    {image_format::heif, "HEIF", "HEIC, AVIF", "", heif_signatures, plausible_heif, decode_heif, nullptr},
    {image_format::jxl, "JPEG XL", "", "", jxl_signatures, nullptr, decode_jxl, nullptr},
    {image_format::jpeg2000, "JPEG 2000", "", "JP2", jpeg2000_signatures, nullptr, decode_jpeg2000,
     decode_jpeg2000_streaming},
};

static_assert(format_rows_valid(rows), "every row needs a format of its own, a name, and signatures or a check");

}  // namespace

std::span<const format_row> format_table() { return rows; }

std::size_t tiff_marks_extent(std::span<const std::uint8_t> head) {
  if (head.size() < 8) return 0;
  std::uint64_t directory = 0;
  if (starts_with(head, "II*\0"sv)) {
    directory = le32(head, 4);
  } else if (starts_with(head, "MM\0*"sv)) {
    directory = be32(head, 4);
  } else {
    return 0;
  }
  if (directory >= tiff_sniff_size) return 12;
  return static_cast<std::size_t>(std::min<std::uint64_t>(directory + tiff_directory_window, tiff_sniff_size));
}

raw_marks tiff_raw_marks(std::span<const std::uint8_t> head) {
  const bool little = starts_with(head, "II*\0"sv);
  if (!little && !starts_with(head, "MM\0*"sv)) return raw_marks::none;
  if (head.size() >= 12 && starts_with(head.subspan(8), "CR\x02\0"sv)) return raw_marks::raw;
  const auto u16 = [&](std::size_t at) { return little ? le16(head, at) : be16(head, at); };
  const auto u32 = [&](std::size_t at) { return little ? le32(head, at) : be32(head, at); };
  if (head.size() < 8) return raw_marks::none;
  const std::uint64_t directory = u32(4);
  if (directory + 2 > head.size()) return raw_marks::none;
  const std::uint64_t entries = u16(static_cast<std::size_t>(directory));
  raw_marks found = raw_marks::none;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + i * 12;
    if (entry + 12 > head.size()) break;
    const auto at = static_cast<std::size_t>(entry);
    const std::uint16_t tag = u16(at);
    if (tag == 50706) return raw_marks::raw;  // DNGVersion
    constexpr std::uint16_t make_tag = 271, ascii = 2;
    if (tag != make_tag || u16(at + 2) != ascii) continue;
    const std::uint64_t length = u32(at + 4);
    const std::uint64_t start = length <= 4 ? entry + 8 : u32(at + 8);
    if (start > head.size() || length > head.size() - start) continue;
    const std::string_view make(reinterpret_cast<const char*>(head.data()) + start, static_cast<std::size_t>(length));
    if (names_camera_maker(make)) found = raw_marks::maker;
  }
  return found;
}

const format_row* find_format(image_format format) {
  const auto found =
      std::find_if(std::begin(rows), std::end(rows), [&](const format_row& row) { return row.format == format; });
  return found != std::end(rows) ? found : nullptr;
}

}  // namespace veskador
