// Writes PNM fixtures by hand: PBM, PGM and PPM plain or raw, and PAM.
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

// Names the PAM tuple type that matches the channels. Palette and CMYK pictures end in the
// exception, but encode_pnm gets here only when the caller gave no tuple type.
const char* natural_tuple_type(pixel_format format) {
  switch (format) {
    case pixel_format::grey:
      return "GRAYSCALE";
    case pixel_format::grey_alpha:
      return "GRAYSCALE_ALPHA";
    case pixel_format::rgb:
      return "RGB";
    case pixel_format::rgba:
      return "RGB_ALPHA";
    default:
      throw std::invalid_argument("encode_pnm: pixel format not written");
  }
}

void append(bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

bytes encode_pnm(const picture& pic, const pnm_options& options) {
  const image_shape& shape = pic.shape;
  // A given maxval turns 1-bit grey into a PGM, as PBM has no field for it.
  const bool pbm = !options.pam && shape.format == pixel_format::grey && shape.bit_depth == 1 && options.maxval == 0;
  if (!options.pam && shape.format != pixel_format::grey && shape.format != pixel_format::rgb) {
    throw std::invalid_argument("encode_pnm: PGM and PPM are grey or RGB");
  }
  // A bit depth of 8 gives 255, one of 16 gives 65535.
  const std::uint32_t maxval = options.maxval != 0 ? options.maxval : (1u << shape.bit_depth) - 1;
  const bool wide = shape.bit_depth > 8;
  const std::size_t count = std::size_t{shape.width} * shape.height * channel_count(shape.format);
  // Sample i of the picture.
  const auto sample = [&](std::size_t i) -> unsigned {
    // Two-byte samples are big-endian: 0x12, 0x34 reads as 0x1234. The picture's bit depth decides
    // this, not maxval.
    return wide ? pic.samples[i * 2] << 8 | pic.samples[i * 2 + 1] : pic.samples[i];
  };

  // Built with += only: GCC 12 warns wrongly about chains of + on strings.
  std::string header;
  // Appends one header line with its words parted by single spaces; the check for a newline keeps
  // a space from starting the line.
  const auto line = [&](std::initializer_list<std::string> words) {
    for (const std::string& word : words) {
      if (!header.empty() && header.back() != '\n') header += ' ';
      header += word;
    }
    header += '\n';
  };
  // The digit after P: 1, 2 and 3 are plain PBM, PGM and PPM, and adding 3 gives their raw forms
  // 4, 5 and 6. PAM is 7.
  const int kind = options.pam ? 7 : (pbm ? 1 : shape.format == pixel_format::grey ? 2 : 3) + (options.plain ? 0 : 3);
  line({std::string(1, 'P').append(std::to_string(kind))});
  if (!options.comment.empty()) line({"#", options.comment});
  if (options.pam) {
    line({"WIDTH", std::to_string(shape.width)});
    line({"HEIGHT", std::to_string(shape.height)});
    line({"DEPTH", std::to_string(channel_count(shape.format))});
    line({"MAXVAL", std::to_string(maxval)});
    line({"TUPLTYPE", options.tuple_type.empty() ? natural_tuple_type(shape.format) : options.tuple_type});
    line({"ENDHDR"});
  } else {
    line({std::to_string(shape.width), std::to_string(shape.height)});
    if (!pbm) line({std::to_string(maxval)});
  }
  bytes out(header.begin(), header.end());

  if (pbm) {
    // PBM's 1 is black, grey's 0.
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      // Raw PBM rows are padded to a whole byte: a width of 10 takes 2 bytes. Starting from zeros
      // lets the pixels be ORed in and leaves the padding bits 0.
      bytes packed((shape.width + 7) / 8, 0);
      for (std::uint32_t x = 0; x < shape.width; ++x) {
        const unsigned black = pic.samples[std::size_t{y} * shape.width + x] ^ 1u;
        if (options.plain) {
          out.push_back(static_cast<std::uint8_t>('0' + black));
        } else {
          // The leftmost pixel takes the top bit; x = 10 lands in byte 1, shifted by 5.
          packed[x / 8] |= static_cast<std::uint8_t>(black << (7 - x % 8));
        }
      }
      if (options.plain) {
        out.push_back('\n');
      } else {
        out.insert(out.end(), packed.begin(), packed.end());
      }
    }
    return out;
  }
  const std::size_t per_row = std::size_t{shape.width} * channel_count(shape.format);
  for (std::size_t i = 0; i < count; ++i) {
    if (options.plain) {
      append(out, std::to_string(sample(i)));
      // Ends the text line after the last sample of a row. An RGB picture 2 wide has 6 samples a
      // row, so the newline follows i = 5.
      out.push_back((i + 1) % per_row == 0 ? '\n' : ' ');
    } else if (maxval > 255) {
      // In raw files maxval sets the sample size: above 255 it is two bytes, high byte first. An
      // 8-bit picture written with such a maxval gets a zero high byte.
      out.push_back(static_cast<std::uint8_t>(sample(i) >> 8));
      out.push_back(static_cast<std::uint8_t>(sample(i)));
    } else {
      out.push_back(static_cast<std::uint8_t>(sample(i)));
    }
  }
  return out;
}

}  // namespace veskador::testing
