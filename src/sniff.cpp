#include "sniff.hpp"

#include <algorithm>
#include <string_view>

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

// "BM" starts many text files too; a real BMP follows it with a known
// info-header size at offset 14.
bool plausible_bmp(std::span<const std::uint8_t> head) {
  if (head.size() < 18) return false;
  const std::uint32_t size = head[14] | head[15] << 8 | head[16] << 16 | static_cast<std::uint32_t>(head[17]) << 24;
  constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
  return std::find(std::begin(known), std::end(known), size) != std::end(known);
}

// "ftyp" opens every ISO-BMFF file (MP4 videos too); a HEIF or AVIF picture
// names an image brand as its major brand or among the compatible brands
// that fit in `head`.
bool plausible_heif(std::span<const std::uint8_t> head) {
  if (head.size() < 16) return false;
  const std::uint32_t size = std::uint32_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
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

}  // namespace

image_format sniff_format(std::span<const std::uint8_t> head) {
  for (const signature& sig : signatures) {
    if (!matches(head, sig)) continue;
    if (sig.format == image_format::bmp && !plausible_bmp(head)) continue;
    if (sig.format == image_format::heif && !plausible_heif(head)) continue;
    return sig.format;
  }
  return image_format::none;
}

}  // namespace veskador
