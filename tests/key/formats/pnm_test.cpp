// SPDX-License-Identifier: MIT
// Tests of the PNM decoder: round trips through encode_pnm, netpbm's own
// output, and hand-made headers that bend or break the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"
#include "temp_dir.hpp"

namespace veskador {
namespace {

using testing::bytes;
using testing::decode_with;
using testing::picture;
using testing::pnm_options;

// Takes a std::string and not a char pointer, so zero bytes inside a file survive as long as the
// string was built with its length.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

using testing::expect_decoded_as;

TEST(PnmRoundTrip, EveryVariantDecodesToItsSamples) {
  struct variant {
    const char* name;
    pixel_format format;
    std::uint8_t depth;
    pnm_options options;
  };
  const auto grey = pixel_format::grey, grey_alpha = pixel_format::grey_alpha, rgb = pixel_format::rgb,
             rgba = pixel_format::rgba;
  // Alpha appears only in the PAM rows, because the formats P1 to P6 have no place for it. Options
  // that a row does not name keep their defaults.
  const variant variants[] = {
      {"PBM plain", grey, 1, {.plain = true}},
      {"PBM raw", grey, 1, {}},
      {"PGM plain 1-bit", grey, 1, {.plain = true, .maxval = 1}},
      {"PGM plain 2-bit", grey, 2, {.plain = true}},
      {"PGM raw 4-bit", grey, 4, {}},
      {"PGM raw 8-bit with a comment", grey, 8, {.comment = "made by hand"}},
      {"PGM plain 16-bit", grey, 16, {.plain = true}},
      {"PGM raw 16-bit", grey, 16, {}},
      {"PPM plain", rgb, 8, {.plain = true}},
      {"PPM raw", rgb, 8, {}},
      {"PPM raw 16-bit", rgb, 16, {}},
      {"PAM grey", grey, 8, {.pam = true}},
      {"PAM grey and alpha 16-bit", grey_alpha, 16, {.pam = true}},
      {"PAM RGB", rgb, 8, {.pam = true}},
      {"PAM RGBA", rgba, 8, {.pam = true}},
      {"PAM black and white", grey, 1, {.pam = true, .tuple_type = "BLACKANDWHITE"}},
      {"PAM black and white with alpha", grey_alpha, 1, {.pam = true, .tuple_type = "BLACKANDWHITE_ALPHA"}},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    // An odd width exercises PBM's row padding.
    const picture pic = testing::make_picture(13, 5, v.format, v.depth, 4);
    // In raw PBM, 13 pixels take two bytes and the last 3 bits are padding, which must not turn up
    // as samples.
    const testing::decoded d = decode_with(decode_pnm, testing::encode_pnm(pic, v.options));
    expect_decoded_as(d, pic);
    // A maxval of 2^depth - 1, such as 15 for 4 bits, is fully told by the depth, so it leaves no
    // detail. Neither does a comment in the header.
    EXPECT_TRUE(d.sink.details.empty());
  }
}

// netpbm's own converters, so that the reading of PBM's bits, maxvals and
// PAM headers is checked against more than our encoder.
TEST(PnmNetpbm, ConvertedPngsDecodeToTheirSamples) {
  // Has to come first: what follows runs netpbm's programs through the shell.
  VESKADOR_SKIP_WITHOUT_TOOLS();
  testing::temp_dir dir;
  struct variant {
    pixel_format format;
    std::uint8_t depth;
  };
  const variant variants[] = {{pixel_format::grey, 1},       {pixel_format::grey, 2}, {pixel_format::grey, 8},
                              {pixel_format::grey, 16},      {pixel_format::rgb, 8},  {pixel_format::rgb, 16},
                              {pixel_format::grey_alpha, 8}, {pixel_format::rgba, 8}};
  for (const variant& v : variants) {
    const picture pic = testing::make_picture(19, 6, v.format, v.depth, 5);
    // Decides three things below: whether pngtopam is asked for alpha, whether a failed command is
    // accepted, and which files are read.
    const bool alpha = v.format == pixel_format::grey_alpha || v.format == pixel_format::rgba;
    const std::string png = (dir.path() / "in.png").string(), raw = (dir.path() / "raw.pnm").string(),
                      plain = (dir.path() / "plain.pnm").string();
    testing::write_file(png, testing::encode_png(pic));
    // Two steps joined by &&: PNG to raw, then raw to plain. The quotes keep a temporary path with
    // spaces in one piece.
    const std::string convert = std::string("pngtopam ") + (alpha ? "-alphapam " : "") + "'" + png + "' > '" + raw +
                                "' && pnmtoplainpnm '" + raw + "' > '" + plain + "'";
    // pnmtoplainpnm gives up on PAM; the raw file is what counts there.
    const int converted = std::system((convert + " 2>/dev/null").c_str());
    // For alpha pictures a failure of pngtopam gets past this line too, but not past the test: the
    // shell empties raw.pnm before the program starts, so no picture of an earlier round can be
    // left there to be decoded.
    ASSERT_TRUE(converted == 0 || alpha) << convert;
    // The plain file is read only for pictures without alpha, since with alpha the second step is
    // not expected to produce one.
    for (const std::string& file : alpha ? std::vector{raw} : std::vector{raw, plain}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(v.format)) + "/" + std::to_string(v.depth) + " " + file);
      expect_decoded_as(decode_with(decode_pnm, testing::read_file(file)), pic);
    }
  }
}

TEST(PnmHeaders, HandMadeFiles) {
  using code = status::code;
  const auto grey = pixel_format::grey, grey_alpha = pixel_format::grey_alpha, rgb = pixel_format::rgb;
  // Magic, width and height for a PAM of one pixel. Each PAM row adds the header lines it is
  // about, so a missing or repeated line stands out.
  const std::string pam_start = "P7\nWIDTH 1\nHEIGHT 1\n";
  // For a row that expects an error only `result` is compared, and the remaining fields are
  // fillers. A std::string made from a bare literal ends at its first zero byte, so a text that
  // must contain one, such as the details of the second-picture row, is given with its length.
  const struct {
    const char* name;
    std::string file;
    code result;
    pixel_format format;
    unsigned depth;
    bytes samples;
    std::string details;
  } cases[] = {
      {"PBM 1 is black", "P1\n2 1\n10\n", code::ok, grey, 1, {0, 1}, ""},
      {"raw PBM bits from the top", std::string("P4\n3 1\n\xa0", 8), code::ok, grey, 1, {0, 1, 0}, ""},
      {"comments everywhere", "P2 # c\n# line\n2 # w\n1\n# m\n3\n0 3\n", code::ok, grey, 2, {0, 3}, ""},
      {"tabs and carriage returns", "P5\t2\r\n1\r255\n\x01\x02", code::ok, grey, 8, {1, 2}, ""},
      {"comment ends the raw header", "P5 2 1 255#x\n\x01\x02", code::ok, grey, 8, {1, 2}, ""},
      {"maxval 100", "P2 2 1 100\n0 100\n", code::ok, grey, 8, {0, 100}, "PNM maxval 100"},
      {"maxval 1000", "P5 1 1 1000\n\x03\xe8", code::ok, grey, 16, {3, 0xe8}, "PNM maxval 1000"},
      {"maxval 7 is no bit depth", "P3 1 1 7\n7 0 1\n", code::ok, rgb, 8, {7, 0, 1}, "PNM maxval 7"},
      {"a second picture follows",
       "P2 1 1 255\n7\nP2 1 1 255\n8\n",
       code::ok,
       grey,
       8,
       {7},
       std::string("\0after end\nP2 1 1 255\n8\n", 24)},
      {"whitespace follows", "P5 1 1 255\n\x07\n \n", code::ok, grey, 8, {7}, ""},
      {"PAM without tuple type",
       pam_start + "DEPTH 2\nMAXVAL 255\nENDHDR\n\x01\x02",
       code::ok,
       grey_alpha,
       8,
       {1, 2},
       ""},
      {"PAM of an unknown tuple type",
       pam_start + "DEPTH 3\nMAXVAL 255\nTUPLTYPE YCbCr\nENDHDR\n\x01\x02\x03",
       code::ok,
       rgb,
       8,
       {1, 2, 3},
       "PAM tuple type YCbCr"},
      {"PAM comments and blank lines",
       "P7\n# hi\n\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\n  ENDHDR \n\x0f",
       code::ok,
       grey,
       4,
       {15},
       ""},
      {"sample above maxval", "P2 2 1 3\n0 4\n", code::corrupt, grey, 0, {}, ""},
      {"raw sample above maxval", "P5 1 1 200\n\xc9", code::corrupt, grey, 0, {}, ""},
      {"16-bit sample above maxval", "P5 1 1 1000\n\x03\xe9", code::corrupt, grey, 0, {}, ""},
      {"plain sample missing", "P2 2 1 255\n5\n", code::corrupt, grey, 0, {}, ""},
      {"plain sample not a number", "P3 1 1 255\n1 x 3\n", code::corrupt, grey, 0, {}, ""},
      {"plain last sample unended", "P2 2 1 255\n5 12", code::corrupt, grey, 0, {}, ""},
      {"PBM pixel not a bit", "P1 2 1\n12\n", code::corrupt, grey, 0, {}, ""},
      {"zero width", "P5 0 1 255\n", code::corrupt, grey, 0, {}, ""},
      {"zero maxval", std::string("P5 1 1 0\n\0", 10), code::corrupt, grey, 0, {}, ""},
      {"maxval over 65535", "P5 1 1 65536\n\0\0", code::corrupt, grey, 0, {}, ""},
      {"width over 32 bits", "P5 4294967296 1 255\n\0", code::corrupt, grey, 0, {}, ""},
      {"letters in a number", "P5 2x 1 255\n\0\0", code::corrupt, grey, 0, {}, ""},
      {"no blank after the magic", "P52 1 255\n\0\0", code::corrupt, grey, 0, {}, ""},
      {"raw header unended", "P5 1 1 255", code::corrupt, grey, 0, {}, ""},
      {"raw data short", "P6 2 1 255\n\x01\x02\x03\x04\x05", code::corrupt, grey, 0, {}, ""},
      {"PAM depth against tuple type",
       pam_start + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\0\0\0\0",
       code::corrupt,
       grey,
       0,
       {},
       ""},
      {"PAM of 5 samples a pixel",
       pam_start + "DEPTH 5\nMAXVAL 255\nENDHDR\n\0\0\0\0\0",
       code::unsupported,
       grey,
       0,
       {},
       ""},
      {"PAM depth 0", pam_start + "DEPTH 0\nMAXVAL 255\nENDHDR\n", code::corrupt, grey, 0, {}, ""},
      {"PAM black and white of maxval 255",
       pam_start + "DEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01",
       code::corrupt,
       grey,
       0,
       {},
       ""},
      {"PAM without ENDHDR", pam_start + "DEPTH 1\nMAXVAL 255\n\x01", code::corrupt, grey, 0, {}, ""},
      {"PAM without MAXVAL", pam_start + "DEPTH 1\nENDHDR\n\x01", code::corrupt, grey, 0, {}, ""},
      {"PAM unknown keyword",
       pam_start + "DEPTH 1\nMAXVAL 255\nCOLOUR red\nENDHDR\n\x01",
       code::corrupt,
       grey,
       0,
       {},
       ""},
      {"PAM repeated WIDTH", pam_start + "WIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", code::corrupt, grey, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::decoded d = decode_with(decode_pnm, text(c.file));
    // ASSERT ends the whole table at the first wrong status, as the checks below need a frame to
    // look at. SCOPED_TRACE names the row.
    ASSERT_EQ(d.result.which(), c.result) << d.result.message();
    if (c.result != code::ok) continue;
    ASSERT_EQ(d.sink.frames.size(), 1u);
    EXPECT_EQ(d.sink.frames[0].shape.format, c.format);
    // A maxval of 1, 3, 15, 255 or 65535 gives the depth with just that range. Any other is held
    // in 8 bits if it fits and in 16 if not: 7 and 100 give 8, 1000 gives 16.
    EXPECT_EQ(d.sink.frames[0].shape.bit_depth, c.depth);
    // Samples are stored unscaled, so 100 of maxval 100 stays 100, and 1000 becomes the bytes 03
    // e8. PBM is turned round, because there 1 means black: the raw byte a0 begins with bits 1 0 1
    // and gives 0, 1, 0.
    EXPECT_EQ(d.sink.frames[0].samples, c.samples);
    // Details hold what the samples cannot tell: an unusual maxval, an unknown tuple type, or
    // bytes after the picture. The last are put behind a zero byte and "after end", unless they
    // are only white space, which leaves no trace.
    EXPECT_EQ(std::string(d.sink.details.begin(), d.sink.details.end()), c.details);
  }
}

// The characters whose loss at the end of a file may leave its picture complete.
bool blank(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

TEST(PnmHostile, EveryTruncationFails) {
  // One file for each way of reading: raw samples of two bytes, packed bits, plain bits, plain
  // numbers, and PAM's header of keyword lines.
  const bytes files[] = {
      testing::encode_pnm(testing::make_picture(5, 3, pixel_format::rgb, 16)),
      testing::encode_pnm(testing::make_picture(9, 3, pixel_format::grey, 1)),
      testing::encode_pnm(testing::make_picture(9, 3, pixel_format::grey, 1), {.plain = true}),
      testing::encode_pnm(testing::make_picture(4, 3, pixel_format::grey, 8), {.plain = true}),
      testing::encode_pnm(testing::make_picture(4, 3, pixel_format::rgba, 8), {.pam = true}),
  };
  for (const bytes& file : files) {
    ASSERT_TRUE(decode_with(decode_pnm, file).result.is_ok());
    // Starts at 2 so that the two magic bytes are kept: each cut then falls in the header or the
    // samples. Cuts that take away nothing but blanks are passed over and not judged either way.
    for (std::size_t size = 2; size < file.size(); ++size) {
      // Taking away only the final line end leaves the whole picture.
      if (std::all_of(file.begin() + static_cast<std::ptrdiff_t>(size), file.end(), blank)) continue;
      const testing::decoded d = decode_with(decode_pnm, bytes(file.begin(), file.begin() + static_cast<long>(size)));
      // file[1] is the digit of the magic, so the message says which format was cut.
      ASSERT_EQ(d.result.which(), status::code::corrupt) << "cut at " << size << " of " << file[1];
    }
  }
}

TEST(PnmHostile, HugeHeadersStopAtThePixelLimit) {
  // A decoder that allocated a row or the raster before asking the sink
  // would need gigabytes here.
  for (const std::string file : {"P6\n4294967295 4294967295\n65535\n", "P1 4000000000 100\n",
                                 "P7\nWIDTH 4294967295\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n"}) {
    SCOPED_TRACE(file);
    testing::recording_sink sink;
    // The limit is 2^28 pixels, set on the sink itself, which is why decode_pnm is called directly
    // here. The product needs 64 bits: 4294967295 * 4294967295 cut to 32 bits is 1 and would slip
    // under the limit.
    sink.pixel_limit = 268'435'456;
    // No samples follow these headers, so a decoder that looked for data first would answer
    // `corrupt`. `too_large` shows that the size was judged before that.
    EXPECT_EQ(decode_pnm(text(file), sink).which(), status::code::too_large);
    EXPECT_TRUE(sink.frames.empty());
  }
}

TEST(PnmHostile, DamagedFilesNeverCrash) {
  // The seeds lead into different parts of the decoder: raw bytes, plain numbers of up to five
  // digits, plain bits, and PAM's keyword lines. Damage to a valid file gets further in than
  // random bytes, which would mostly fail at the magic.
  const std::vector<bytes> seeds = {
      testing::encode_pnm(testing::make_picture(7, 4, pixel_format::rgb, 8)),
      testing::encode_pnm(testing::make_picture(7, 4, pixel_format::grey, 16), {.plain = true}),
      testing::encode_pnm(testing::make_picture(7, 4, pixel_format::grey, 1), {.plain = true}),
      testing::encode_pnm(testing::make_picture(7, 4, pixel_format::rgba, 8), {.pam = true}),
  };
  testing::expect_damage_handled(decode_pnm, seeds, 3000, 777, 2);
}

}  // namespace
}  // namespace veskador
