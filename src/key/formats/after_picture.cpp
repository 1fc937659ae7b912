// SPDX-License-Identifier: MIT
#include "key/formats/after_picture.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "key/formats/buffered_reader.hpp"
#include "support/byte_order.hpp"

namespace veskador {
namespace {

// The explicit lengths keep the leading zero byte, where a plain C string would end.
constexpr std::string_view end_tag{"\0after end", 10};
constexpr std::string_view box_tag{"\0box", 4};

std::span<const std::uint8_t> bytes_of(std::string_view tag) {
  return {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()};
}

}  // namespace

// `at` must not exceed data.size(), or `left` wraps round. On false, `out` is unchanged.
bool box_at(std::span<const std::uint8_t> data, std::size_t at, box& out) {
  const std::size_t left = data.size() - at;
  if (left < 8) return false;
  std::uint64_t size = be32(data, at);
  std::size_t header = 8;
  // Size 1 puts the real size in 8 more bytes, so the header grows to 16; size 0 runs to the end
  // of `data`.
  if (size == 1) {
    if (left < 16) return false;
    size = std::uint64_t{be32(data, at + 8)} << 32 | be32(data, at + 12);
    header = 16;
  } else if (size == 0) {
    size = left;
  }
  // The lower bound keeps `body` inside the box and a walk over boxes moving on; the upper one
  // makes the cast lossless.
  if (size < header || size > left) return false;
  std::memcpy(out.type.data(), data.data() + at + 4, 4);
  out.whole = data.subspan(at, static_cast<std::size_t>(size));
  out.body = out.whole.subspan(header);
  return true;
}

bool boxes_whole(std::span<const std::uint8_t> data, bool (*known)(const box&)) {
  std::size_t at = 0;
  box b;
  while (at < data.size() && box_at(data, at, b)) at += b.whole.size();
  const std::size_t left = data.size() - at;
  if (left < 8) return true;  // no header to tell
  // The boxes stopped at one that runs past the end (a 64-bit size, or the
  // header holding it, cut short too), or at a size smaller than its
  // header, which starts no box.
  std::uint64_t stated = be32(data, at);
  std::size_t header = 8;
  if (stated == 1) {
    header = 16;
    stated = left >= 16 ? std::uint64_t{be32(data, at + 8)} << 32 | be32(data, at + 12) : header;
  }
  if (stated < header) return true;
  std::memcpy(b.type.data(), data.data() + at + 4, 4);
  b.whole = data.subspan(at);
  b.body = b.whole.subspan(std::min(header, left));
  return !known(b);
}

void add_bytes_after_end(std::span<const std::uint8_t> rest, frame_sink& sink) {
  if (rest.empty()) return;
  // The announced size counts the tag too: 5 bytes left over announce 15.
  sink.begin_detail(end_tag.size() + std::uint64_t{rest.size()});
  sink.add_detail_part(bytes_of(end_tag));
  sink.add_detail_part(rest);
}

status add_bytes_after_end_from(const byte_source& source, std::uint64_t end, frame_sink& sink) {
  if (end >= source.size()) return status::ok();
  return add_detail_from(source, end, source.size() - end, sink, bytes_of(end_tag));
}

bool is_metadata_uuid(const box& b) {
  static constexpr std::string_view xmp{"\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16};
  static constexpr std::string_view exif{"JpgTiffExif->JP2", 16};
  return b.is("uuid") && (starts_with(b.body, xmp) || starts_with(b.body, exif));
}

void add_other_boxes(std::span<const std::uint8_t> data, bool (*belongs)(const box&), frame_sink& sink) {
  std::size_t at = 0;
  box b;
  while (at < data.size() && box_at(data, at, b)) {
    if (!belongs(b)) {
      sink.begin_detail(box_tag.size() + std::uint64_t{b.whole.size()});
      sink.add_detail_part(bytes_of(box_tag));
      sink.add_detail_part(b.whole);
    }
    at += b.whole.size();
  }
  // What does not parse as a box still counts: after a 12-byte box, 8 bytes stating size 100 go in
  // whole behind the end tag.
  add_bytes_after_end(data.subspan(at), sink);
}

status add_other_boxes_from(const byte_source& source, bool (*belongs)(const box&), frame_sink& sink) {
  const std::uint64_t size = source.size();
  std::uint64_t at = 0;
  // A box's header (16 bytes at most) and the start of its body.
  std::array<std::uint8_t, 32> head{};
  while (at < size) {
    // As box_at reads a box.
    const std::uint64_t left = size - at;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(left, head.size()));
    if (got < 8) break;
    if (status s = source.read_at(at, std::span(head).first(got)); !s.is_ok()) return s;
    std::uint64_t box_size = be32(head, 0);
    std::size_t header = 8;
    if (box_size == 1) {
      if (got < 16) break;
      box_size = std::uint64_t{be32(head, 8)} << 32 | be32(head, 12);
      header = 16;
    } else if (box_size == 0) {
      box_size = left;
    }
    if (box_size < header || box_size > left) break;
    box b;
    std::memcpy(b.type.data(), head.data() + 4, 4);
    b.whole =
        std::span<const std::uint8_t>(head).first(static_cast<std::size_t>(std::min<std::uint64_t>(got, box_size)));
    b.body = b.whole.subspan(header);
    if (!belongs(b)) {
      if (status s = add_detail_from(source, at, box_size, sink, bytes_of(box_tag)); !s.is_ok()) return s;
    }
    at += box_size;
  }
  return add_bytes_after_end_from(source, at, sink);
}

}  // namespace veskador
