#include "sniff.hpp"

#include <algorithm>
#include <string_view>

#include "byte_order.hpp"

namespace veskador {
namespace {

// Bytes at an offset; '?' in a pattern matches any byte.
struct signature {
  image_format format;
  std::size_t offset;
  std::string_view bytes;
};

using namespace std::string_view_literals;

constexpr signature signatures[] = {
    {image_format::png, 0, "\x89PNG\r\n\x1a\n"sv},
    {image_format::jpeg, 0, "\xFF\xD8\xFF"sv},
    {image_format::gif, 0, "GIF87a"sv},
    {image_format::gif, 0, "GIF89a"sv},
    {image_format::webp, 0, "RIFF????WEBP"sv},
    {image_format::tiff, 0, "II*\0"sv},
    {image_format::tiff, 0, "MM\0*"sv},
    {image_format::tiff, 0, "II+\0"sv},  // BigTIFF
    {image_format::tiff, 0, "MM\0+"sv},
    {image_format::bmp, 0, "BM"sv},
    {image_format::qoi, 0, "qoif"sv},
    {image_format::ico, 0, "\0\0\1\0"sv},
    {image_format::ico, 0, "\0\0\2\0"sv},  // cursor
    {image_format::pnm, 0, "P1"sv},
    {image_format::pnm, 0, "P2"sv},
    {image_format::pnm, 0, "P3"sv},
    {image_format::pnm, 0, "P4"sv},
    {image_format::pnm, 0, "P5"sv},
    {image_format::pnm, 0, "P6"sv},
    {image_format::pnm, 0, "P7"sv},
    {image_format::heif, 4, "ftyp"sv},
    {image_format::jxl, 0, "\xFF\x0A"sv},  // bare codestream
    {image_format::jxl, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv},
    {image_format::jpeg2000, 0, "\0\0\0\x0CjP  \r\n\x87\n"sv},  // JP2
    {image_format::jpeg2000, 0, "\xFF\x4F\xFF\x51"sv},          // raw codestream
};

bool matches(std::span<const std::uint8_t> head, const signature& sig) {
  if (head.size() < sig.offset + sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    const char want = sig.bytes[i];
    if (want != '?' && head[sig.offset + i] != static_cast<std::uint8_t>(want)) return false;
  }
  return true;
}

using head_view = std::span<const std::uint8_t>;

// "BM" starts many text files too; a real BMP follows it with a known
// info-header size at offset 14.
bool plausible_bmp(head_view head) {
  if (head.size() < 18) return false;
  const std::uint32_t size = le32(head, 14);
  constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
  return std::find(std::begin(known), std::end(known), size) != std::end(known);
}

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

// "qoif" could start text; a QOI header goes on with a channel count of 3
// or 4 and a colour space of 0 or 1.
bool plausible_qoi(head_view head) { return head.size() >= 14 && (head[12] == 3 || head[12] == 4) && head[13] <= 1; }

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

// Whether `head`, which carries a signature of `format`, is more than the
// few bytes of it.
bool plausible(image_format format, head_view head) {
  switch (format) {
    case image_format::bmp:
      return plausible_bmp(head);
    case image_format::ico:
      return plausible_ico(head);
    case image_format::pnm:
      return plausible_pnm(head);
    case image_format::qoi:
      return plausible_qoi(head);
    case image_format::heif:
      return plausible_heif(head);
    default:
      return true;
  }
}

}  // namespace

image_format sniff_format(std::span<const std::uint8_t> head) {
  for (const signature& sig : signatures) {
    if (!matches(head, sig)) continue;
    if (!plausible(sig.format, head)) continue;
    return sig.format;
  }
  return image_format::none;
}

}  // namespace veskador
