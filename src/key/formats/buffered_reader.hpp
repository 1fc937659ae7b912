// SPDX-License-Identifier: MIT
// buffered_reader: a byte_source read front to back through a buffer of
// bounded size, for decoders that take a file a few bytes at a time (PNG
// chunks, PNM numbers, BMP run lengths), with seeks for the ones that jump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "key/formats/byte_source.hpp"
#include "key/formats/pixels.hpp"

namespace veskador {

class buffered_reader {
 public:
  // The most bytes a reader holds: reads at least this large go straight
  // into the caller's buffer.
  static constexpr std::size_t buffer_bytes = std::size_t{64} << 10;
  // What it reads ahead at first and after a seek elsewhere; twice as much
  // each time it reads on from where its last read ended, up to
  // buffer_bytes. A decoder that stops early (frame_sink::has_enough) has
  // then read little more than it used.
  static constexpr std::size_t first_bytes = 512;

  explicit buffered_reader(const byte_source& source) : source_(source), size_(source.size()) {}

  std::uint64_t size() const { return size_; }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t left() const { return size_ - pos_; }

  // Goes on reading at `offset` (at most size()). When `stop` is past it,
  // reads ahead stop there: for a caller that knows where its bytes end and
  // will seek elsewhere next.
  void seek(std::uint64_t offset, std::uint64_t stop = 0) {
    pos_ = offset;
    stop_ = stop;
  }

  // The byte at the position without taking it; -1 at the end or once a
  // read failed (see error).
  int peek() {
    if (pos_ - buffer_at_ < filled_ && pos_ >= buffer_at_) return buffer_[pos_ - buffer_at_];
    return fill() ? buffer_[0] : -1;
  }

  // Takes the byte at the position; -1 as for peek.
  int next() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }

  // Fills `out` from the position on and moves past it: corrupt when the
  // bytes end first (nothing taken), the source's status when it fails.
  status read(std::span<std::uint8_t> out);

  // Moves `count` bytes on; false (not moved) when fewer are left.
  bool skip(std::uint64_t count) {
    if (count > left()) return false;
    pos_ += count;
    return true;
  }

  // Why a read failed, ok when none did: the bytes ending is not a failure.
  const status& error() const { return error_; }

 private:
  // Reads ahead from the position; false at the end or on failure.
  bool fill();

  const byte_source& source_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::uint64_t stop_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_at_ = 0;  // offset of buffer_[0]
  std::size_t filled_ = 0;       // bytes of buffer_ that hold data
  std::size_t ahead_ = 0;        // bytes the last fill asked for
  status error_;
};

// Hands `prefix` followed by the `size` bytes of `source` from `offset` on to
// `sink` as one detail, a bounded piece at a time. The source's status
// when it fails.
status add_detail_from(const byte_source& source, std::uint64_t offset, std::uint64_t size, frame_sink& sink,
                       std::span<const std::uint8_t> prefix = {});

}  // namespace veskador
