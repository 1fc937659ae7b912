// SPDX-License-Identifier: MIT
// after_picture: what follows a picture in its file, handed to the sink.
//
// A file can carry more than its picture after the picture's end: a phone's
// motion photo appends its video to the JPEG, an HDR photo its gain map, a
// multi-picture file its further images, and a HEIF or JPEG 2000 container
// can hold boxes besides the picture's. Deleting such a file because a plain
// copy of its picture was met first would lose that data, so whatever
// follows the picture goes to the sink as details: two files are then one
// picture only when it is equal, byte for byte (padding included).
//
// Each detail opens with a tag that no other detail of any decoder starts
// with (a zero byte, then a word), so that a file with nothing after its
// picture (no detail at all) and one with some bytes after it can never
// give the same details, nor can the rest of a file pass for a detail that
// means something else.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "key/formats/byte_source.hpp"
#include "key/formats/pixels.hpp"

namespace veskador {

// Hands `rest`, the bytes after the picture's end, to `sink` as one detail;
// nothing when it is empty.
void add_bytes_after_end(std::span<const std::uint8_t> rest, frame_sink& sink);

// The same for a file read as it is decoded: the bytes of `source` from
// `end` on, a bounded piece at a time. The source's status when a read
// fails.
status add_bytes_after_end_from(const byte_source& source, std::uint64_t end, frame_sink& sink);

// One top-level box of a container of boxes (HEIF, JPEG XL, JP2): its type
// and where its body lies in the file.
struct box {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> whole;  // header and body
  std::span<const std::uint8_t> body;

  bool is(std::string_view name) const { return name.size() == 4 && std::string_view(type.data(), 4) == name; }
  bool is_one_of(std::initializer_list<std::string_view> names) const {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return is(name); });
  }
};

// Reads the box at `at` in `data` (a 32-bit size, a 64-bit one, or 0 for a
// box that runs to the end) into `out`; false when its header is cut short,
// its size is smaller than its header or it runs past the end.
bool box_at(std::span<const std::uint8_t> data, std::size_t at, box& out);

// Whether the top-level boxes of `data` (as box_at reads them) are whole,
// for a decoder that stopped before the end (frame_sink::has_enough): false
// when they stop at a box that runs past the end of `data` and `known`
// takes it for one of the format's (given with its body cut at the end): a
// file cut short. True when they fill `data`, or stop where nothing says
// that a box was cut: fewer bytes left than a header, bytes that start no
// box, a type `known` does not take (a phone's trailer after the boxes).
// add_other_boxes hands over all of those as bytes after the end. Only the
// box headers are read.
bool boxes_whole(std::span<const std::uint8_t> data, bool (*known)(const box&));

// The uuid box types of XMP and of Exif (as JP2 writers store them), which
// are metadata wherever they stand.
bool is_metadata_uuid(const box& b);

// Walks the top-level boxes of `data` (32-bit sizes, 64-bit ones, a last box
// that runs to the end) and hands `sink` every box that `belongs` does not
// claim for the picture or its metadata, whole, one detail each, in file
// order; then the bytes from where boxes stop making sense (one that runs
// past the end, or a header cut short) to the end, as bytes after the end.
void add_other_boxes(std::span<const std::uint8_t> data, bool (*belongs)(const box&), frame_sink& sink);

// The same for a file read as it is decoded: only each box's header and
// the first bytes of its body are read from `source` for `belongs`, which
// is given them as the box's `whole` and `body` (16 bytes of the body or
// more, where it has them: enough for is_metadata_uuid), and the boxes
// handed over and the bytes after them are read a bounded piece at a time.
// The source's status when a read fails.
status add_other_boxes_from(const byte_source& source, bool (*belongs)(const box&), frame_sink& sink);

}  // namespace veskador
