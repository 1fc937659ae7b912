// SPDX-License-Identifier: MIT
// The signature table: formats told from content alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key/sniff.hpp"

namespace veskador {
namespace {

// Runs sniff_format on short handwritten file heads and compares the format it names with the one
// expected, near misses included. Most heads go to the default table; one test passes a small
// table of its own, to show how rows are tried in order, and checks which tables format_rows_valid
// accepts. The heads are std::string values that may hold zero bytes, and as_bytes gives a view of
// them without copying, so the string must outlive the call that reads it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sniff, TellsFormatsFromTheirFirstBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside a head, where a plain literal would end at the first.
  // Sizes before ftyp are octal because a hex escape would take the f as another digit. \030 is
  // 24, a box of 16 bytes and two more brands; \020 is 16, so that box ends before the "heic"
  // behind it, which must not count.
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
  for (const auto& c : cases) EXPECT_EQ(sniff_format(as_bytes(c.head)), c.want) << c.head;
}

TEST(Sniff, WeakSignaturesNeedAPlausibleHeader) {
  using namespace std::string_literals;
  // One 16-byte directory entry: 16 x 16 pixels, 32 bits, 1128 bytes of data at offset 22. That is
  // just behind a directory of one, 6 + 16 = 22; with two images the directory runs to 6 + 32 =
  // 38, and the same offset falls inside it.
  const std::string icon_entry = "\x10\x10\0\0\x01\0\x20\0\x68\x04\0\0\x16\0\0\0"s;
  // Text that merely begins like a header must be refused: in "640x480" the width runs into a
  // letter, and "WIDTHS" goes on past the keyword. A head that breaks off after a plausible width
  // is still taken.
  const struct {
    std::string head;
    image_format want;
  } cases[] = {
      {"P1\n2 1\n10\n"s, image_format::pnm},
      {"P4 8 8\n\xff"s, image_format::pnm},
      {"P6\n# CREATOR: GIMP PNM Filter Version 1.1\n"s, image_format::pnm},
      {"P5\n640\n"s, image_format::pnm},
      {"P3\t3 2 255\n"s, image_format::pnm},
      {"P7\nWIDTH 4\n"s, image_format::pnm},
      {"P7\n#comment\nTUPLTYPE RGB\n"s, image_format::pnm},
      {"P1 is the first item on the list"s, image_format::none},
      {"P6 Series, page 4"s, image_format::none},
      {"P2: 300 samples\n"s, image_format::none},
      {"P5 640x480 255\n"s, image_format::none},
      {"P7\nWIDTHS of columns"s, image_format::none},
      {"P7 is a lucky number"s, image_format::none},
      {"P6"s, image_format::none},
      {"P8 2 2 255\n"s, image_format::none},
      {"qoif\0\0\0\x10\0\0\0\x10\x04\x00"s, image_format::qoi},
      {"qoif\0\0\0\x10\0\0\0\x10\x03\x01"s, image_format::qoi},
      {"qoif is a word of nothing"s, image_format::none},
      {"\0\0\1\0\1\0"s + icon_entry, image_format::ico},
      {"\0\0\2\0\1\0\x10\x10\0\0\x07\0\x09\0\x68\x04\0\0\x16\0\0\0"s, image_format::ico},   // hot spot 7, 9
      {"\0\0\1\0\0\0"s + icon_entry, image_format::none},                                   // no images
      {"\0\0\1\0\2\0"s + icon_entry, image_format::none},                                   // data inside the directory
      {"\0\0\1\0\1\0\x10\x10\0\0\x01\0\x07\0\x68\x04\0\0\x16\0\0\0"s, image_format::none},  // 7 bits
      {"\0\0\1\0\1\0\x10\x10\0\0\x01\0\x20\0\0\0\0\0\x16\0\0\0"s, image_format::none},      // empty image
      {"\0\0\1\0\1\0\x10\x10"s, image_format::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(as_bytes(c.head)), c.want) << c.head;
}

// How rows are walked, on made-up rows: a cursor-like one with a weak
// signature and a check, then one without signatures, told by its check
// alone (as a TGA would be).
bool count_not_zero(std::span<const std::uint8_t> head) { return head.size() >= 6 && head[4] != 0; }
// The size is tested first, since a head may be shorter than three bytes or empty.
bool type_two(std::span<const std::uint8_t> head) { return head.size() >= 3 && head[2] == 2; }
// The length is given because the signature starts with a zero byte, at which a string_view made
// from the literal alone would end.
constexpr format_signature cursor_like[] = {{0, std::string_view("\0\0\2\0", 4)}};
constexpr format_row weak = {image_format::ico, "weak", "", "", cursor_like, count_not_zero, nullptr, nullptr};
constexpr format_row unsigned_row = {image_format::qoi, "unsigned", "", "", {}, type_two, nullptr, nullptr};
// With neither signature nor check nothing could tell this format, so the row serves only to make
// a table invalid.
constexpr format_row no_check = {image_format::qoi, "no check", "", "", {}, nullptr, nullptr, nullptr};
constexpr format_row walked[] = {weak, unsigned_row};

TEST(Sniff, RowsWithoutSignaturesComeLastAndGoByTheirCheck) {
  using namespace std::string_literals;
  // In the first head byte 4 is 1 and byte 2 is 2, so both rows would take it and order decides.
  // In the second byte 4 is 0, so `weak` refuses it and the walk goes on. The heads that start
  // with 7 lack the signature, and byte 2 alone decides: 2 is taken, 3 is not.
  const struct {
    std::string head;
    image_format want;
  } cases[] = {
      {"\0\0\2\0\1\0"s, image_format::ico},  // both checks pass: the signature's row wins
      {"\0\0\2\0\0\0"s, image_format::qoi},  // its check refuses it, the next row takes it
      {"\7\0\2\0"s, image_format::qoi},     {"\7\0\3\0"s, image_format::none}, {""s, image_format::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(as_bytes(c.head), walked), c.want) << c.head;

  EXPECT_TRUE(format_rows_valid(format_table()));
  // Each invalid table breaks one rule. A row without signatures placed first could claim heads
  // that a later signature would have matched.
  const struct {
    const char* what;
    std::vector<format_row> rows;
    bool valid;
  } tables[] = {
      {"signatures, then none", {weak, unsigned_row}, true},
      {"a signature after a row without", {unsigned_row, weak}, false},
      {"no signature and no check", {weak, no_check}, false},
      {"a format twice", {weak, weak, unsigned_row}, false},
  };
  for (const auto& t : tables) EXPECT_EQ(format_rows_valid(t.rows), t.valid) << t.what;
}

// A little-endian TIFF head: IFD0 at 8 with `filler` entries of tag 1
// before `last` (tag, type, count, value), then `tail`.
std::string tiff_head(std::size_t filler, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                      std::uint32_t value, const std::string& tail = {}) {
  // The length of 8 keeps the zeros behind "II*"; the last four bytes are the offset of the
  // directory that follows.
  std::string out = std::string("II*\0\x08\0\0\0", 8);
  const auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(filler + 1, 2);
  for (std::size_t i = 0; i < filler; ++i) {
    put(1, 2), put(3, 2), put(1, 4), put(0, 4);
  }
  put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
  put(0, 4);  // no next directory
  // The tail starts at 8 + 2 + 12 * (filler + 1) + 4, which is 26 without filler; an entry whose
  // value is 26 then points at it.
  return out + tail;
}

TEST(Sniff, CameraRawFilesByTheirSignaturesOrTheMarksInTheirFirstDirectory) {
  using namespace std::string_literals;
  const std::string make_at_26 = tiff_head(0, 271, 2, 18, 26, "NIKON CORPORATION\0"s);
  // The 40 filler entries put the last one at 8 + 2 + 480 = 490. Cut to 64 bytes, the head holds
  // four whole entries and no mark, so it passes for a plain TIFF.
  const std::string dng_far = tiff_head(40, 50706, 1, 4, 0x00000401);  // DNGVersion past the first 64 bytes
  // A value of up to 4 bytes lies in the entry itself: 0x00494a44 is written 44 4A 49 00, three
  // letters and a closing zero. A longer one lies at an offset, and 200 is past the end of a head
  // of 26 + 18 = 44 bytes.
  const struct {
    std::string head;
    image_format want;
  } cases[] = {
      {"FUJIFILMCCD-RAW 0201FF383501"s, image_format::raw},
      {"\0\0\0\x18"
       "ftypcrx \0\0\0\x01"
       "crx isom"s,
       image_format::raw},
      {"II\x1a\0\0\0HEAPCCDR\0\0\x01\0"s, image_format::raw},
      {"IIU\0\x08\0\0\0"s, image_format::raw},
      {"IIRO\x08\0\0\0"s, image_format::raw},
      {"MMOR\0\0\0\x08"s, image_format::raw},
      {"FOVb\0\0\x02\0"s, image_format::raw},
      {"\0MRM\0\0\x02\0"s, image_format::raw},
      {"II*\0\x10\0\0\0CR\x02\0"s, image_format::raw},  // CR2
      {make_at_26, image_format::raw},
      {tiff_head(0, 271, 2, 4, 0x00494a44), image_format::raw},  // "DJI", held in the entry
      {tiff_head(0, 271, 2, 5, 26, "GIMP\0"s), image_format::tiff},
      {tiff_head(0, 271, 2, 18, 200, "NIKON CORPORATION\0"s), image_format::tiff},  // the string is not there
      {tiff_head(0, 305, 2, 18, 26, "NIKON CORPORATION\0"s), image_format::tiff},   // Software, not Make
      {dng_far, image_format::raw},
      {dng_far.substr(0, 64), image_format::tiff},  // not enough read yet to tell
      {"MM\0*\0\0\0\x08\0\x01\xC6\x12\0\x01\0\0\0\x04\x01\x04\0\0\0\0\0\0"s, image_format::raw},
      {"\0\0\0\x18"
       "ftypcrx?\0\0\0\x01"
       "crx isom"s,
       image_format::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(as_bytes(c.head)), c.want) << c.head;
}

}  // namespace
}  // namespace veskador
