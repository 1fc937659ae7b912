// SPDX-License-Identifier: MIT
// ppm_input: the photograph that the bench's file makers read on standard
// input, an 8-bit binary PPM as bench/run writes it with netpbm.
#pragma once

#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

namespace veskador::bench {

struct ppm_photo {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 samples, row by row
};

enum class ppm_read {
  ok,
  not_ppm,    // no 8-bit binary PPM, or a side out of the range asked for
  cut_short,  // its samples end early
};

// One of a binary PPM's header values: skips white space and comments.
// False when no number follows, or one over `most`.
inline bool read_ppm_number(std::istream& in, std::uint32_t most, std::uint32_t& out) {
  int c = in.get();
  while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = in.get();
    }
    c = in.get();
  }
  if (c < '0' || c > '9') return false;
  std::uint64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > most) return false;
    c = in.get();
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Reads an 8-bit binary PPM ("P6", width, height, 255, the samples) whose
// sides are each `least` to `most` (at most 100,000) into `out`, which is
// filled only when the answer is ok. Memory for the samples is taken once
// the header has been checked.
inline ppm_read read_ppm(std::istream& in, std::uint32_t least, std::uint32_t most, ppm_photo& out) {
  in >> std::noskipws;
  ppm_photo p;
  std::uint32_t maxval = 0;
  if (in.get() != 'P' || in.get() != '6' || !read_ppm_number(in, most, p.width) ||
      !read_ppm_number(in, most, p.height) || !read_ppm_number(in, 65535, maxval) || maxval != 255 || p.width < least ||
      p.height < least) {
    return ppm_read::not_ppm;
  }
  p.rgb.resize(std::size_t{p.width} * p.height * 3);  // under 2^35 with sides of 100,000
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()))) {
    return ppm_read::cut_short;
  }
  out = std::move(p);
  return ppm_read::ok;
}

}  // namespace veskador::bench
