// SPDX-License-Identifier: MIT
// ICO and CUR decoder: reads the directory by hand, for hostile input, and
// hands the first image to the decoder of what it holds.
//
// An icon or cursor file holds a directory of images, usually one picture
// at several sizes. The first image in the directory is decoded:
//   - an embedded PNG goes to the PNG decoder as it is, so an icon holding
//     a PNG meets that PNG as one picture;
//   - any other image is a bitmap without its file header, read by the BMP
//     decoder's code under the rules of icons (see bmp.cpp): RGBA, its
//     alpha from the 32-bit picture's fourth byte or else from the AND mask.
// The data of every later image go to the sink as details, so that two
// files are one picture only when they hold the same images; the directory's
// own fields (sizes, colour count, a cursor's hot spot) do not, since each
// image's own header rules. An image whose data lie outside the file makes
// the file corrupt.
#include "key/formats/decoders.hpp"

#include <vector>

#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"

namespace veskador {
namespace {

constexpr std::size_t header_size = 6;
constexpr std::size_t entry_size = 16;

}  // namespace

status decode_ico(std::span<const std::uint8_t> data, frame_sink& sink) {
  if (data.size() < header_size) return status::corrupt("ICO header truncated");
  const unsigned type = le16(data, 2);
  if (le16(data, 0) != 0 || (type != 1 && type != 2)) return status::not_recognised();
  const std::size_t count = le16(data, 4);
  if (count == 0) return status::corrupt("ICO directory is empty");
  if ((data.size() - header_size) / entry_size < count) return status::corrupt("ICO directory truncated");

  // Every image's data, checked against the file before anything is decoded.
  std::vector<std::span<const std::uint8_t>> images(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = header_size + i * entry_size;
    const std::uint32_t size = le32(data, entry + 8);
    const std::uint32_t offset = le32(data, entry + 12);
    if (size == 0 || offset > data.size() || size > data.size() - offset) {
      return status::corrupt("ICO image data outside the file");
    }
    images[i] = data.subspan(offset, size);
  }

  const std::span<const std::uint8_t> first = images[0];
  const bool png = starts_with(first, png_signature);
  if (status s = png ? decode_png(first, sink) : decode_icon_bitmap(first, sink); !s.is_ok()) return s;
  // Stopped within the first image's rows: the later images are not given.
  if (sink.has_enough()) return status::ok();
  for (std::size_t i = 1; i < count; ++i) sink.add_detail(images[i]);
  return status::ok();
}

}  // namespace veskador
