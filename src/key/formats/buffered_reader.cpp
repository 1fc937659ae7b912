// SPDX-License-Identifier: MIT
#include "key/formats/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

namespace veskador {

bool buffered_reader::fill() {
  const bool onward = filled_ != 0 && pos_ == buffer_at_ + filled_;
  ahead_ = onward ? std::min(buffer_bytes, 2 * ahead_) : first_bytes;
  filled_ = 0;
  buffer_at_ = pos_;
  if (!error_.is_ok() || pos_ >= size_) return false;
  const std::uint64_t end = stop_ > pos_ ? std::min(stop_, size_) : size_;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(ahead_, end - pos_));
  if (buffer_.size() < n) buffer_.resize(std::max(n, std::min<std::size_t>(buffer_bytes, 2 * buffer_.size())));
  if (status s = source_.read_at(pos_, std::span(buffer_).first(n)); !s.is_ok()) {
    error_ = std::move(s);
    return false;
  }
  filled_ = n;
  return true;
}

status buffered_reader::read(std::span<std::uint8_t> out) {
  if (!error_.is_ok()) return error_;
  if (out.size() > left()) return status::corrupt("data end early");
  while (!out.empty()) {
    if (pos_ >= buffer_at_ && pos_ - buffer_at_ < filled_) {
      const auto at = static_cast<std::size_t>(pos_ - buffer_at_);
      const std::size_t n = std::min(out.size(), filled_ - at);
      std::memcpy(out.data(), buffer_.data() + at, n);
      out = out.subspan(n);
      pos_ += n;
    } else if (out.size() >= buffer_bytes) {
      // The window stays valid here, so seeking back into it needs no new read.
      if (status s = source_.read_at(pos_, out); !s.is_ok()) {
        error_ = s;
        return s;
      }
      pos_ += out.size();
      out = {};
    } else if (!fill()) {
      return error_.is_ok() ? status::corrupt("data end early") : error_;
    }
  }
  return status::ok();
}

status add_detail_from(const byte_source& source, std::uint64_t offset, std::uint64_t size, frame_sink& sink,
                       std::span<const std::uint8_t> prefix) {
  if (offset > source.size() || size > source.size() - offset) return status::corrupt("data end early");
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, buffered_reader::buffer_bytes)));
  // The sink gets the full length first, so a failed read below leaves the detail short.
  sink.begin_detail(prefix.size() + size);
  if (!prefix.empty()) sink.add_detail_part(prefix);
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    if (status s = source.read_at(offset + done, std::span(piece).first(n)); !s.is_ok()) return s;
    sink.add_detail_part(std::span(piece).first(n));
    done += n;
  }
  return status::ok();
}

}  // namespace veskador
