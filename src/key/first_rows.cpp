// SPDX-License-Identifier: MIT
#include "key/first_rows.hpp"

#include <algorithm>
#include <new>

#include "key/content_key.hpp"

namespace veskador {

status first_rows_sink::begin_frame(const image_shape& shape) {
  // A decoder asks for no later frame: the first one's rows are all the
  // sink takes, and it has enough at its end.
  if (begun_) {
    broken_ = true;
    return status::corrupt("a frame after the first");
  }
  if (status s = frame_within_limit(shape); !s.is_ok()) return s;
  const auto size = row_size(shape);
  if (!size) return status::too_large("row size overflows");
  begun_ = true;
  row_bytes_ = *size;
  height_ = shape.height;
  whole_frame_ = std::uint64_t{shape.width} * shape.height <= first_rows_whole_frame_pixels;
  digest_.update_number(0x46525357);  // "FRSW": the first rows' key
  digest_.update_number(shape.width);
  digest_.update_number(shape.height);
  digest_.update_number(static_cast<std::uint64_t>(shape.format));
  digest_.update_number(shape.bit_depth);
  return status::ok();
}

bool first_rows_sink::wants_pixels(const image_shape&) {
  broken_ = true;  // asked only after the first frame, when the sink has enough
  return false;
}

void first_rows_sink::put_row(std::span<const std::uint8_t> row) {
  if (!begun_ || enough_ || row.size() != row_bytes_) {
    broken_ = true;
    return;
  }
  ++rows_;
  if (whole_frame_) {
    rows_digest_.update(row);
    enough_ = rows_ == height_;
    return;
  }
  if (rows_ == 1) {
    first_row_.assign(row.begin(), row.end());
  } else if (!differed_ && !std::equal(row.begin(), row.end(), first_row_.begin())) {
    differed_ = true;
  }
  digest_.update(row);
  enough_ = rows_ == height_ || (rows_ >= first_rows_least && differed_);
}

status first_rows_sink::finish(first_rows_key& out) {
  if (broken_ || !enough_) return status::corrupt("decoder delivered fewer rows than its first rows");
  if (whole_frame_) return finish_with_rows_digest(rows_digest_.finish(), out);
  digest_.update_number(rows_);
  out.digest = digest_.finish();
  return status::ok();
}

status first_rows_sink::finish_with_rows_digest(const digest_bytes& rows_digest, first_rows_key& out) {
  if (broken_ || !begun_ || !whole_frame_) return status::corrupt("decoder delivered fewer rows than its first rows");
  digest_.update(rows_digest);
  digest_.update_number(height_);
  out.digest = digest_.finish();
  return status::ok();
}

namespace {

template <typename Decode>
status first_rows_by(Decode decode, first_rows_key& out) {
  try {
    first_rows_sink sink;
    if (status s = decode(sink); !s.is_ok()) return s;
    return sink.finish(out);
  } catch (const std::bad_alloc&) {
    out = first_rows_key{};
    return status::out_of_memory("out of memory");
  }
}

}  // namespace

status first_rows_of_data(std::span<const std::uint8_t> data, first_rows_key& out) {
  return first_rows_by([&](frame_sink& sink) { return decode_data(data, sink); }, out);
}

status first_rows_of_file(const picture_file& file, first_rows_key& out) {
  return first_rows_by([&](frame_sink& sink) { return decode_file(file, sink); }, out);
}

}  // namespace veskador
