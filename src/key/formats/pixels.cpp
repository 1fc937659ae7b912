// SPDX-License-Identifier: MIT
#include "key/formats/pixels.hpp"

#include <algorithm>
#include <limits>

namespace veskador {

std::size_t channel_count(pixel_format format) {
  switch (format) {
    case pixel_format::grey:
    case pixel_format::palette:
      return 1;
    case pixel_format::grey_alpha:
      return 2;
    case pixel_format::rgb:
      return 3;
    case pixel_format::rgba:
    case pixel_format::cmyk:
      return 4;
  }
  return 0;
}

std::optional<std::size_t> row_size(const image_shape& shape) {
  // Samples of 1, 2 or 4 bits still fill a whole byte, so 100 rgba pixels take 400 bytes at depth
  // 4 and 800 at 16.
  const std::size_t bytes_per_sample = shape.bit_depth > 8 ? 2 : 1;
  const std::size_t per_pixel = channel_count(shape.format) * bytes_per_sample;
  // Dividing the limit keeps the check itself from wrapping, as the product could where size_t is
  // 32 bits.
  if (shape.width > std::numeric_limits<std::size_t>::max() / per_pixel) return std::nullopt;
  return static_cast<std::size_t>(shape.width) * per_pixel;
}

void frame_sink::begin_detail(std::uint64_t size) {
  gathered_.clear();
  gathered_left_ = size;
  // An empty detail goes out here, since add_detail_part delivers only after taking at least one
  // byte.
  if (size == 0) add_detail({});
}

void frame_sink::add_detail_part(std::span<const std::uint8_t> part) {
  // Bytes beyond the announced size are dropped.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), gathered_left_));
  gathered_.insert(gathered_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
  gathered_left_ -= n;
  // Without n > 0, an empty or surplus part after completion would send a second, empty detail.
  if (gathered_left_ == 0 && n > 0) {
    add_detail(gathered_);
    gathered_ = {};
  }
}

}  // namespace veskador
