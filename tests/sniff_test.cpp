// The signature table: formats told from content alone.
#include <gtest/gtest.h>

#include <string>

#include "sniff.hpp"

namespace veskador {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sniff, TellsFormatsFromTheirFirstBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes that a plain C string would end at. Sizes before
  // "ftyp" avoid hex escapes because f is itself a hex digit and would be absorbed. Octal 020
  // gives a 16-byte box, so "heic" at offset 16 falls outside it, while 030 gives 24 and takes in
  // both compatible brands. Several none rows are near misses: a right prefix that is cut short,
  // or a wrong later byte.
  const struct {
    std::string head;
    image_format want;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, image_format::png},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, image_format::jpeg},
      {"GIF89a\x01\0\x01\0"s, image_format::gif},
      {"GIF87a\x01\0\x01\0"s, image_format::gif},
      {"RIFF\x24\0\0\0WEBPVP8 "s, image_format::webp},
      {"RIFF\x24\0\0\0WAVEfmt "s, image_format::none},
      {"II*\0\x08\0\0\0"s, image_format::tiff},
      {"MM\0*\0\0\0\x08"s, image_format::tiff},
      {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, image_format::bmp},
      {"BMW cars are my favourite kind of car"s, image_format::none},
      {"BM"s, image_format::none},
      {"\0\0\0\030ftypheic\0\0\0\0mif1heic"s, image_format::heif},
      {"\0\0\0\034ftypavif\0\0\0\0avifmif1miaf"s, image_format::heif},
      {"\0\0\0\030ftypmif1\0\0\0\0mif1heix"s, image_format::heif},
      {"\0\0\0\070ftypMA1B\0\0\0\0MA1Biso8mp41dashcmfcmiafhvc1hev1xxxxavis"s, image_format::heif},
      {"\0\0\0 ftypisom\0\0\x02\0isomiso2avc1mp41"s, image_format::none},  // an MP4 video
      {"\0\0\0\020ftypisom\0\0\0\0heic"s, image_format::none},             // the brand lies past the box
      {"\xFF\x0A\xFA\x07\x12\0"s, image_format::jxl},
      {"\0\0\0\x0CJXL \r\n\x87\n\0\0\0\024ftypjxl "s, image_format::jxl},
      {"\0\0\0\x0CjP  \r\n\x87\n\0\0\0\024ftypjp2 "s, image_format::jpeg2000},
      {"\xFF\x4F\xFF\x51\0\x2F\0\0"s, image_format::jpeg2000},
      {"\0\0\0\x0CjP  \r\n"s, image_format::none},
      {"\xFF\x4F\xFF\x52"s, image_format::none},
      {""s, image_format::none},
      {"\xFF\xD8"s, image_format::none},
      {"hello, world\n"s, image_format::none},
  };
  // as_bytes only borrows the characters, so each string must outlive its span; here the cases
  // array holds them. EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(sniff_format(as_bytes(c.head)), c.want) << c.head;
}

}  // namespace
}  // namespace veskador
