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

}  // namespace

image_format sniff_format(std::span<const std::uint8_t> head) {
  for (const signature& sig : signatures) {
    if (!matches(head, sig)) continue;
    if (sig.format == image_format::bmp && !plausible_bmp(head)) continue;
    return sig.format;
  }
  return image_format::none;
}

}  // namespace veskador
