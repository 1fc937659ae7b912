// SPDX-License-Identifier: MIT
// PNM decoder, written by hand for hostile input: the header's numbers are
// checked before anything is allocated, rows are streamed to the sink one
// at a time, and a file that ends early is corrupt.
//
// What each variant is delivered as:
//   - PBM (P1, P4): 1-bit grey with the file's bits inverted, since PBM's 1
//     is black where grey's 0 is: a PBM meets the 1-bit grey PNG of the
//     same picture, and the PGM with maxval 1.
//   - PGM (P2, P5), PPM (P3, P6), PAM (P7): grey, rgb, or for PAM what its
//     tuple type says (GRAYSCALE and BLACKANDWHITE grey, with _ALPHA grey
//     and alpha, RGB, RGB_ALPHA). A PAM of another tuple type is read by its
//     depth (1 to 4 samples: grey, grey and alpha, rgb, rgba) with the tuple
//     type as a detail, so that it never meets a picture of the same
//     samples that means them otherwise.
//   - Samples keep their own values. A maxval of 2^n - 1 with n one of 1, 2,
//     4, 8, 16 is a bit depth of n, as in a PNG; any other maxval (100, 1000)
//     gives 8-bit samples (16-bit above 255) with the maxval as a detail,
//     since the same numbers then mean other brightnesses.
// A sample above maxval, a plain file whose numbers are missing or are not
// numbers or whose last number is not followed by a blank (it may have been
// cut short), and raster data shorter than the header promises are corrupt.
// Width, height and maxval must be at least 1, maxval at most 65535.
//
// A file may hold several pictures one after the other; the first is
// decoded, and whatever follows it, unless only whitespace, goes to the sink
// as bytes after the end (after_picture.hpp): two files are one picture only
// when the rest is the same.
#include "key/formats/decoders.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/buffered_reader.hpp"

namespace veskador {
namespace {

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the text parts of a P1..P6 file: numbers separated by whitespace
// and comments, a comment running from '#' to the end of its line. A read
// that fails looks like the end of the data; the caller asks the reader.
class text_cursor {
 public:
  explicit text_cursor(buffered_reader& r) : r_(r) {}

  void skip_blanks() {
    for (int c = r_.peek(); c >= 0; c = r_.peek()) {
      if (c == '#') {
        for (c = r_.peek(); c >= 0 && c != '\n'; c = r_.peek()) r_.skip(1);
      } else if (is_space(static_cast<std::uint8_t>(c))) {
        r_.skip(1);
      } else {
        return;
      }
    }
  }

  // Reads a decimal number after blanks. False when there is none, it is
  // above `max`, or it runs into something other than a blank.
  bool number(std::uint32_t max, std::uint32_t& out) {
    skip_blanks();
    int c = r_.peek();
    if (c < 0 || !is_digit(static_cast<std::uint8_t>(c))) return false;
    std::uint64_t value = 0;
    for (; c >= 0 && is_digit(static_cast<std::uint8_t>(c)); c = r_.peek()) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > max) return false;
      r_.skip(1);
    }
    if (c >= 0 && !is_space(static_cast<std::uint8_t>(c)) && c != '#') return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  // Reads one plain PBM pixel: '0' or '1' after blanks.
  bool bit(std::uint8_t& out) {
    skip_blanks();
    const int c = r_.peek();
    if (c != '0' && c != '1') return false;
    r_.skip(1);
    out = static_cast<std::uint8_t>(c - '0');
    return true;
  }

  // Passes the one blank that ends a raw file's header: a whitespace byte,
  // or a comment with its line end. False when there is none.
  bool end_of_header() {
    int c = r_.peek();
    if (c < 0) return false;
    if (c == '#') {
      for (c = r_.peek(); c >= 0 && c != '\n'; c = r_.peek()) r_.skip(1);
      if (c < 0) return false;
    } else if (!is_space(static_cast<std::uint8_t>(c))) {
      return false;
    }
    r_.skip(1);
    return true;
  }

  std::uint64_t pos() const { return r_.pos(); }

 private:
  buffered_reader& r_;
};

struct pnm_header {
  char kind = 0;  // '1' to '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 1;  // samples per pixel
  std::uint32_t maxval = 1;
  pixel_format format = pixel_format::grey;
  std::string unknown_tuple_type;  // PAM only: read by depth
  std::uint64_t raster = 0;        // where the samples start
};

bool plain(const pnm_header& h) { return h.kind >= '1' && h.kind <= '3'; }
bool bitmap(const pnm_header& h) { return h.kind == '1' || h.kind == '4'; }

constexpr std::uint32_t max_side = 0xffffffffu;
constexpr std::uint32_t max_maxval = 65535;

// Both parsers read from `r` at the blank after the magic.
status parse_pbm_pgm_ppm(buffered_reader& r, pnm_header& h) {
  text_cursor text(r);
  const int after_magic = r.peek();
  if (after_magic < 0 || (!is_space(static_cast<std::uint8_t>(after_magic)) && after_magic != '#'))
    return status::corrupt("PNM magic not followed by a blank");
  if (!text.number(max_side, h.width) || !text.number(max_side, h.height)) {
    return status::corrupt("PNM size missing or invalid");
  }
  if (!bitmap(h) && !text.number(max_maxval, h.maxval)) return status::corrupt("PNM maxval missing or invalid");
  if (h.kind == '3' || h.kind == '6') {
    h.depth = 3;
    h.format = pixel_format::rgb;
  }
  if (!plain(h) && !text.end_of_header()) return status::corrupt("PNM header not ended by a blank");
  h.raster = text.pos();
  return status::ok();
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return is_space(static_cast<std::uint8_t>(c)); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A whole decimal number no larger than `max`.
bool decimal(std::string_view s, std::uint32_t max, std::uint32_t& out) {
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(static_cast<std::uint8_t>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// The longest PAM header line kept, and the longest tuple type: no real
// header comes near, and a hostile one must not fill memory. Comments may
// be longer; they are passed over.
constexpr std::size_t max_pam_line = std::size_t{64} << 10;

// Reads the line at the reader's position into `line` and passes its line
// end. Corrupt when the data end first; unsupported when it is longer than
// max_pam_line and no comment.
status read_pam_line(buffered_reader& r, std::string& line) {
  line.clear();
  for (int c = r.next(); c != '\n'; c = r.next()) {
    if (c < 0) return r.error().is_ok() ? status::corrupt("PAM header has no ENDHDR") : r.error();
    if (line.size() < max_pam_line) {
      line.push_back(static_cast<char>(c));
    } else if (const std::string_view t = trimmed(line); t.empty() || t.front() != '#') {
      return status::unsupported("PAM header line too long");
    }
  }
  return status::ok();
}

// Reads a PAM header: one "KEYWORD value" a line, comments and blank lines
// between, up to the line ENDHDR.
status parse_pam(buffered_reader& r, pnm_header& h) {
  const int after_magic = r.peek();
  if (after_magic < 0 || !is_space(static_cast<std::uint8_t>(after_magic))) {
    return status::corrupt("PAM magic not followed by a line end");
  }
  bool width = false, height = false, depth = false, maxval = false;
  std::string tuple_type;
  std::string text;
  for (;;) {
    if (status s = read_pam_line(r, text); !s.is_ok()) return s;
    const std::string_view line = trimmed(text);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = std::min(line.size(), line.find_first_of(" \t\v\f\r"));
    const std::string_view key = line.substr(0, gap);
    const std::string_view value = trimmed(line.substr(gap));
    if (key == "ENDHDR") {
      if (!value.empty()) return status::corrupt("PAM ENDHDR line has more on it");
      break;
    }
    if (key == "TUPLTYPE") {
      if (!tuple_type.empty()) tuple_type += ' ';
      tuple_type += value;
      if (tuple_type.size() > max_pam_line) return status::unsupported("PAM tuple type too long");
      continue;
    }
    std::uint32_t* field = nullptr;
    bool* seen = nullptr;
    std::uint32_t max = max_side;
    if (key == "WIDTH") {
      field = &h.width, seen = &width;
    } else if (key == "HEIGHT") {
      field = &h.height, seen = &height;
    } else if (key == "DEPTH") {
      field = &h.depth, seen = &depth;
    } else if (key == "MAXVAL") {
      field = &h.maxval, seen = &maxval, max = max_maxval;
    } else {
      return status::corrupt("PAM header line not understood");
    }
    if (*seen || !decimal(value, max, *field)) return status::corrupt("PAM header value repeated or invalid");
    *seen = true;
  }
  if (!width || !height || !depth || !maxval) return status::corrupt("PAM header lacks a field");
  h.raster = r.pos();

  struct known_type {
    std::string_view name;
    std::uint32_t depth;
    pixel_format format;
    bool bits;  // black and white: maxval 1
  };
  constexpr known_type known[] = {
      {"GRAYSCALE", 1, pixel_format::grey, false},    {"GRAYSCALE_ALPHA", 2, pixel_format::grey_alpha, false},
      {"RGB", 3, pixel_format::rgb, false},           {"RGB_ALPHA", 4, pixel_format::rgba, false},
      {"BLACKANDWHITE", 1, pixel_format::grey, true}, {"BLACKANDWHITE_ALPHA", 2, pixel_format::grey_alpha, true},
  };
  for (const known_type& k : known) {
    if (tuple_type != k.name) continue;
    if (h.depth != k.depth) return status::corrupt("PAM depth does not fit its tuple type");
    if (k.bits && h.maxval != 1) return status::corrupt("PAM black and white maxval is not 1");
    h.format = k.format;
    return status::ok();
  }
  constexpr pixel_format by_depth[] = {pixel_format::grey, pixel_format::grey_alpha, pixel_format::rgb,
                                       pixel_format::rgba};
  if (h.depth == 0) return status::corrupt("PAM depth is 0");
  if (h.depth > 4) return status::unsupported("PAM with more than 4 samples a pixel");
  h.format = by_depth[h.depth - 1];
  h.unknown_tuple_type = tuple_type;
  return status::ok();
}

// The bit depth a maxval is delivered at: its own bit count when it is
// 2^n - 1 for a depth a PNG could have, else 8 or 16 bits.
std::uint8_t depth_of(std::uint32_t maxval) {
  switch (maxval) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 15:
      return 4;
    case 65535:
      return 16;
    default:
      return maxval <= 255 ? 8 : 16;
  }
}

bool exact_depth(std::uint32_t maxval) {
  return maxval == 1 || maxval == 3 || maxval == 15 || maxval == 255 || maxval == 65535;
}

// Stores `value` in `out` at the delivered sample size.
std::uint8_t* put_sample(std::uint8_t* out, std::uint32_t value, bool wide) {
  if (wide) *out++ = static_cast<std::uint8_t>(value >> 8);
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

// Delivers the rows of a plain file, read from `r` at the raster; `end` is
// left after the last sample. Ok at once, `end` unset, when the sink has
// enough after a row.
status plain_rows(buffered_reader& r, const pnm_header& h, std::span<std::uint8_t> row, frame_sink& sink,
                  std::uint64_t& end) {
  text_cursor text(r);
  const bool wide = h.maxval > 255;
  const std::size_t samples = row.size() / (wide ? 2 : 1);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* out = row.data();
    for (std::size_t i = 0; i < samples; ++i) {
      std::uint32_t value = 0;
      if (bitmap(h)) {
        std::uint8_t bit = 0;
        if (!text.bit(bit)) return r.error().is_ok() ? status::corrupt("PBM pixel missing or invalid") : r.error();
        value = bit ^ 1u;
      } else if (!text.number(h.maxval, value)) {
        return r.error().is_ok() ? status::corrupt("PNM sample missing, invalid or above maxval") : r.error();
      }
      out = put_sample(out, value, wide);
    }
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  if (!r.error().is_ok()) return r.error();
  // A number cut short is still a number: only the blank after it shows
  // that the file ends where it was written to end.
  if (!bitmap(h) && text.pos() == r.size()) return status::corrupt("plain PNM ends inside its last sample");
  end = text.pos();
  return status::ok();
}

// Delivers the rows of a raw file, read from `r` at the raster, which must
// all be there. Ok at once, `end` unset, when the sink has enough after a
// row.
status raw_rows(buffered_reader& r, const pnm_header& h, std::span<std::uint8_t> row, frame_sink& sink,
                std::uint64_t& end) {
  const bool wide = h.maxval > 255;
  const std::size_t stored = bitmap(h) ? (std::size_t{h.width} + 7) / 8 : row.size();
  const std::uint64_t available = r.size() - h.raster;
  if (stored > available || h.height > available / stored) return status::corrupt("PNM raster data truncated");
  // A raw PBM row is read beside the row it becomes; the others in place.
  std::vector<std::uint8_t> bits(bitmap(h) ? stored : 0);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    const std::span<std::uint8_t> src = bitmap(h) ? std::span(bits) : row;
    if (status s = r.read(src); !s.is_ok()) return s;
    if (bitmap(h)) {
      for (std::uint32_t x = 0; x < h.width; ++x)
        row[x] = static_cast<std::uint8_t>((src[x / 8] >> (7 - x % 8) & 1) ^ 1);
    } else if (wide) {
      for (std::size_t i = 0; i < stored; i += 2) {
        if ((std::uint32_t{src[i]} << 8 | src[i + 1]) > h.maxval) return status::corrupt("PNM sample above maxval");
      }
    } else {
      for (std::size_t i = 0; i < stored; ++i) {
        if (src[i] > h.maxval) return status::corrupt("PNM sample above maxval");
      }
    }
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  end = h.raster + std::uint64_t{stored} * h.height;
  return status::ok();
}

// Whether the bytes from the reader's position to the end are all blanks.
// The reader's status when a read fails.
status only_blanks_left(buffered_reader& r, bool& blank) {
  blank = true;
  for (int c = r.next(); c >= 0; c = r.next()) {
    if (!is_space(static_cast<std::uint8_t>(c))) {
      blank = false;
      break;
    }
  }
  return r.error();
}

}  // namespace

status decode_pnm(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_pnm_streaming(source, sink);
}

status decode_pnm_streaming(const byte_source& source, frame_sink& sink) {
  buffered_reader r(source);
  std::array<std::uint8_t, 2> magic{};
  if (r.left() < 2) return status::not_recognised();
  if (status s = r.read(magic); !s.is_ok()) return s;
  if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') return status::not_recognised();
  pnm_header h;
  h.kind = static_cast<char>(magic[1]);
  if (status s = h.kind == '7' ? parse_pam(r, h) : parse_pbm_pgm_ppm(r, h); !s.is_ok()) {
    return r.error().is_ok() ? s : r.error();
  }
  if (h.width == 0 || h.height == 0) return status::corrupt("PNM picture size is 0");
  if (h.maxval == 0) return status::corrupt("PNM maxval is 0");

  image_shape shape;
  shape.width = h.width;
  shape.height = h.height;
  shape.format = h.format;
  shape.bit_depth = depth_of(h.maxval);
  const std::optional<std::size_t> row_bytes = row_size(shape);
  if (!row_bytes) return status::too_large("PNM row too wide");
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
  if (!exact_depth(h.maxval)) {
    const std::string detail = "PNM maxval " + std::to_string(h.maxval);
    sink.add_detail({reinterpret_cast<const std::uint8_t*>(detail.data()), detail.size()});
  }
  if (!h.unknown_tuple_type.empty()) {
    const std::string detail = "PAM tuple type " + h.unknown_tuple_type;
    sink.add_detail({reinterpret_cast<const std::uint8_t*>(detail.data()), detail.size()});
  }

  // Every sample takes at least a byte (a raw PBM pixel a bit, its rows
  // whole bytes): data too short for the size are found cut short before a
  // row is allocated.
  const std::uint64_t available = r.size() - h.raster;
  const bool too_short = h.kind == '4' ? h.height > available / ((std::uint64_t{h.width} + 7) / 8)
                                       : std::uint64_t{h.width} * h.height > available / h.depth;
  if (too_short) return status::corrupt("PNM data too short for the picture");
  std::vector<std::uint8_t> row(*row_bytes);
  std::uint64_t end = 0;
  r.seek(h.raster);
  if (status s = plain(h) ? plain_rows(r, h, row, sink, end) : raw_rows(r, h, row, sink, end); !s.is_ok()) {
    return s;
  }
  if (sink.has_enough()) return status::ok();  // the bytes after the end are not looked at
  r.seek(end);
  bool blank = true;
  if (status s = only_blanks_left(r, blank); !s.is_ok()) return s;
  if (!blank) return add_bytes_after_end_from(source, end, sink);
  return status::ok();
}

}  // namespace veskador
