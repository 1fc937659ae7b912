// SPDX-License-Identifier: MIT
#include "key/content_key.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "key/digest.hpp"
#include "key/file_source.hpp"
#include "key/first_rows.hpp"
#include "key/formats/byte_source.hpp"
#include "key/formats/format_table.hpp"
#include "key/formats/pixels.hpp"
#include "key/formats/whole_first.hpp"
#include "key/sniff.hpp"

namespace veskador {
namespace {

// Digests what a decoder delivers: the first frame's rows into the samples'
// digest, everything else into the layout digest. Also holds decoders to
// their contract (row count and size, the decoding budget), since a short
// frame must never yield a key.
class digest_sink : public frame_sink {
 public:
  status begin_frame(const image_shape& shape) override {
    if (!finish_frame()) return broken();
    if (status s = frame_within_limit(shape); !s.is_ok()) return s;
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
    // A decoder that goes on after wants_pixels said no, or without asking.
    if (budget_spent_ || pixels > max_decoded_pixels - decoded_pixels_) {
      return status::corrupt("decoder went past the decoding budget");
    }
    const auto size = row_size(shape);
    if (!size) return status::too_large("row size overflows");
    decoded_pixels_ += pixels;
    row_bytes_ = *size;
    rows_left_ = shape.height;
    ++frames_;
    layout_.update_number(0x46524d45);  // "FRME": keeps fields of frames apart
    layout_.update_number(shape.width);
    layout_.update_number(shape.height);
    layout_.update_number(static_cast<std::uint64_t>(shape.format));
    layout_.update_number(shape.bit_depth);
    palette_ = shape.palette;
    is_palette_ = shape.format == pixel_format::palette;
    max_index_ = 0;
    return status::ok();
  }

  bool wants_pixels(const image_shape& shape) override {
    if (std::uint64_t{shape.width} * shape.height > max_decoded_pixels - decoded_pixels_) budget_spent_ = true;
    return !budget_spent_;
  }

  void put_row(std::span<const std::uint8_t> row) override {
    if (rows_left_ == 0 || row.size() != row_bytes_ || detail_left_ != 0) {
      contract_broken_ = true;
      return;
    }
    --rows_left_;
    if (is_palette_) {
      for (std::uint8_t index : row) max_index_ = std::max(max_index_, index);
    }
    if (frames_ == 1) {
      samples_.update(row);
    } else {
      layout_.update(row);
    }
  }

  void add_detail(std::span<const std::uint8_t> bytes) override {
    begin_detail(bytes.size());
    add_detail_part(bytes);
  }

  void begin_detail(std::uint64_t size) override {
    if (detail_left_ != 0) contract_broken_ = true;
    layout_.update_number(0x4454494c);  // "DTIL"
    layout_.update_number(size);
    detail_left_ = size;
  }

  void add_detail_part(std::span<const std::uint8_t> part) override {
    if (part.size() > detail_left_) {
      contract_broken_ = true;
      return;
    }
    detail_left_ -= part.size();
    layout_.update(part);
  }

  // After the decoder returned ok: the key, or corrupt when the decoder
  // delivered less than it announced.
  status finish(image_key& out) {
    if (!finish_frame() || frames_ == 0) return broken();
    layout_.update_number(frames_);
    out.samples = samples_.finish();
    out.layout = layout_.finish();
    return status::ok();
  }

 private:
  // Ends the current frame, if any: adds the palette entries that its
  // indices use. Entries no pixel refers to do not change the picture, and
  // formats differ in how many they store (a TIFF always has 2^bits).
  bool finish_frame() {
    if (contract_broken_ || rows_left_ != 0 || detail_left_ != 0) return false;
    if (is_palette_) {
      const std::size_t used = std::min(palette_.size(), (std::size_t{max_index_} + 1) * 4);
      layout_.update_number(used);
      layout_.update(std::span(palette_).first(used));
      is_palette_ = false;
    }
    return true;
  }
  status broken() const { return status::corrupt("decoder delivered an incomplete frame"); }

  digest samples_;
  digest layout_;
  std::size_t row_bytes_ = 0;
  std::uint32_t rows_left_ = 0;
  std::uint64_t detail_left_ = 0;  // bytes of a detail given in parts still to come
  std::uint64_t frames_ = 0;
  std::uint64_t decoded_pixels_ = 0;  // of every frame begun, at most max_decoded_pixels
  bool budget_spent_ = false;         // wants_pixels said no
  bool contract_broken_ = false;
  bool is_palette_ = false;
  std::vector<std::uint8_t> palette_;
  std::uint8_t max_index_ = 0;
};

// Reads into `buffer` from `offset` on until it is full or the file ends;
// `got` says how much. At offsets, so that a decoder's reads of the same
// file in between (file_source) change nothing.
status read_fully(const input_file& file, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    std::size_t n = 0;
    if (status s = file.read_at(offset + got, buffer.subspan(got), n); !s.is_ok()) return s;
    if (n == 0) break;
    got += n;
  }
  return status::ok();
}

key_answer answer(key_answer::kind what, status why) {
  key_answer a;
  a.what = what;
  a.reason = std::move(why);
  return a;
}

// A file is no picture when it is in no format we read or over a limit
// its header states; any other failure (damage, an unsupported variant,
// the system, memory running out) leaves it unreadable.
key_answer from_decoder(status s) {
  const bool refused = s.which() == status::code::not_recognised || s.which() == status::code::too_large;
  return answer(refused ? key_answer::kind::not_an_image : key_answer::kind::unreadable, std::move(s));
}

}  // namespace

std::size_t image_key_hash::operator()(const image_key& key) const {
  // Both digests: pictures whose first frames agree (animations that start
  // alike) must not all land on one hash.
  return static_cast<std::size_t>(table_hash(key.samples) ^ table_hash(key.layout));
}

namespace {

// `data`, already sniffed as `format`, decoded into `sink`.
status decode_in_format(image_format format, std::span<const std::uint8_t> data, frame_sink& sink) {
  const format_row* row = find_format(format);
  if (row == nullptr) return status::not_recognised();
  return row->decode(data, sink);
}

// Reads the rest of `file`, whose first bytes `head` are already read, and
// digests all of its bytes through a buffer of at most file_digest_buffer
// bytes. The file must hold exactly `size` bytes.
status digest_rest(input_file& file, std::span<const std::uint8_t> head, std::uint64_t size, digest_bytes& out) {
  // One byte more than the size, to notice a file that grows while read.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, file_digest_buffer)));
  std::copy(head.begin(), head.end(), buffer.begin());
  std::size_t filled = head.size();
  std::uint64_t total = 0;
  std::optional<digest> running;  // only for files that take more than one buffer
  std::uint64_t offset = head.size();
  while (true) {
    std::size_t got = 0;
    if (status s = read_fully(file, offset, std::span(buffer).subspan(filled), got); !s.is_ok()) return s;
    offset += got;
    filled += got;
    total += filled;
    const bool end = filled < buffer.size();
    if (total > size) break;
    const std::span<const std::uint8_t> piece = std::span(buffer).first(filled);
    if (end && !running) {
      out = digest_of(piece);
      break;
    }
    if (!running) running.emplace();
    running->update(piece);
    filled = 0;
    if (end) {
      out = running->finish();
      break;
    }
  }
  if (total != size) return status::io_error("file changed while read");
  return status::ok();
}

// What running out of memory means for one file: it cannot be read here
// and now, so it stays untouched; the scan goes on with the next.
status out_of_memory() { return status::out_of_memory("out of memory"); }

// Formats whose decoders read as they go only so that they can stop after
// the first rows: a file of theirs that is decoded whole before its first
// row (a progressive JPEG, an interlaced GIF, an animated WebP, a JPEG 2000
// of one row of tiles) is read whole instead, so that one read gives both
// the digest of its bytes and its decode. Read as it goes, it would be read
// twice: once for the digest, once by its decoder.
bool read_whole_when_decoded_whole(image_format format) {
  switch (format) {
    case image_format::jpeg:
    case image_format::gif:
    case image_format::webp:
    case image_format::jpeg2000:
      return true;
    default:
      return false;
  }
}

std::optional<key_answer> open_and_sniff(const file_ref& ref, picture_file& out, std::uint64_t read_whole_up_to) {
  input_file& file = out.file;
  if (status s = ref.folder->open_file(ref.name, ref.kind, file); !s.is_ok()) return from_decoder(std::move(s));
  const file_identity before = file.opened_identity();

  // Look at the first bytes before reading the rest: a large file that is
  // no picture costs one small read.
  // No more than the file holds, so that a small file takes one read
  // (an empty one none).
  std::vector<std::uint8_t>& data = out.data;
  data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(sniff_size, before.size)));
  std::size_t got = 0;
  if (status s = read_fully(file, 0, data, got); !s.is_ok()) return from_decoder(std::move(s));
  data.resize(got);
  out.format = sniff_format(data);
  if (out.format == image_format::tiff && got == sniff_size && before.size > got) {
    // A camera raw file shaped like a TIFF shows its marks further on,
    // within the first buffer of the digest's read: read that far now.
    static_assert(tiff_sniff_size <= file_digest_buffer);
    const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(sniff_bytes(data), before.size));
    if (more > got) {
      data.resize(more);
      std::size_t rest = 0;
      if (status s = read_fully(file, got, std::span(data).subspan(got), rest); !s.is_ok())
        return from_decoder(std::move(s));
      got += rest;
      data.resize(got);
      out.format = sniff_format(data);
    }
  }
  if (out.format == image_format::none) return answer(key_answer::kind::not_an_image, status::not_recognised());

  if (before.size < got) return from_decoder(status::io_error("file shrank while read"));
  out.identity = before;
  const format_row* row = find_format(out.format);
  out.streaming = row != nullptr && row->decode_streaming != nullptr && before.size > read_whole_up_to;
  if (out.streaming && read_whole_when_decoded_whole(out.format) && before.size <= max_file_bytes) {
    out.whole_first = decodes_whole_first(out.format, file_source(file, before.size));
    out.streaming = !*out.whole_first;
  }
  if (!out.streaming && before.size > max_file_bytes) {
    return from_decoder(status::unsupported("file too large to read"));
  }
  return std::nullopt;
}

std::optional<key_answer> read_rest(picture_file& out) {
  input_file& file = out.file;
  const file_identity& before = out.identity;
  std::vector<std::uint8_t>& data = out.data;
  const std::size_t got = data.size();
  if (out.streaming) {
    // Read once through for the digest of its bytes; decoded from the file
    // later, a piece at a time.
    const std::vector<std::uint8_t> head = std::move(data);
    data = {};
    if (status s = digest_rest(file, head, before.size, out.raw_digest); !s.is_ok()) return from_decoder(std::move(s));
    file_identity after;
    if (status s = file.identity(after); !s.is_ok()) return from_decoder(std::move(s));
    if (after != before) return from_decoder(status::io_error("file changed while read"));
    return std::nullopt;
  }

  // One byte more than the size, to notice a file that grows while read.
  data.resize(static_cast<std::size_t>(before.size) + 1);
  std::size_t rest = 0;
  if (status s = read_fully(file, got, std::span(data).subspan(got), rest); !s.is_ok())
    return from_decoder(std::move(s));
  file_identity after;
  if (status s = file.identity(after); !s.is_ok()) return from_decoder(std::move(s));
  if (got + rest != before.size || after != before) return from_decoder(status::io_error("file changed while read"));
  data.resize(got + rest);
  out.raw_digest = digest_of(data);
  file = input_file{};
  return std::nullopt;
}

// Runs one stage of the read; whatever the stage leaves, the file is closed
// when it fails, and its bytes dropped when memory ran out.
template <typename Stage>
std::optional<key_answer> read_stage(picture_file& out, Stage stage) {
  std::optional<key_answer> early;
  try {
    early = stage();
  } catch (const std::bad_alloc&) {
    early = from_decoder(out_of_memory());
  }
  if (early) {
    out.data = {};
    out.file = input_file{};
  }
  return early;
}

}  // namespace

status frame_within_limit(const image_shape& shape) {
  if (shape.width == 0 || shape.height == 0) return status::corrupt("empty frame");
  if (std::uint64_t{shape.width} * shape.height > max_image_pixels) return status::too_large("over the pixel limit");
  return status::ok();
}

status decode_data(std::span<const std::uint8_t> data, frame_sink& sink) {
  return decode_in_format(sniff_format(data.first(std::min(data.size(), tiff_sniff_size))), data, sink);
}

status key_of_data(std::span<const std::uint8_t> data, image_key& out) {
  try {
    digest_sink sink;
    if (status s = decode_data(data, sink); !s.is_ok()) return s;
    return sink.finish(out);
  } catch (const std::bad_alloc&) {
    out = image_key{};
    return out_of_memory();
  }
}

std::optional<key_answer> start_reading(const file_ref& file, picture_file& out, std::uint64_t read_whole_up_to) {
  return read_stage(out, [&] { return open_and_sniff(file, out, read_whole_up_to); });
}

std::uint64_t picture_file::bytes_to_read() const {
  const std::uint64_t size = identity.size + 1;
  return streaming ? std::min<std::uint64_t>(size, file_digest_buffer) : size;
}

std::optional<key_answer> finish_reading(picture_file& out) {
  return read_stage(out, [&] { return read_rest(out); });
}

std::optional<key_answer> read_picture_file(const file_ref& file, picture_file& out) {
  if (auto early = start_reading(file, out)) return early;
  return finish_reading(out);
}

bool picture_file::kept_open() const { return streaming; }

status decode_file(const picture_file& file, frame_sink& sink) {
  const format_row* row = find_format(file.format);
  if (row == nullptr) return status::not_recognised();
  if (!file.kept_open()) {
    // A decoder that reads as it goes stops sooner where its twin decodes
    // the whole picture in one call (WebP, JPEG 2000); both give the same.
    if (row->decode_streaming != nullptr) return row->decode_streaming(memory_source(file.data), sink);
    return row->decode(file.data, sink);
  }
  if (row->decode_streaming == nullptr) return status::not_recognised();
  const file_source source(file.file, file.identity.size);
  if (status s = row->decode_streaming(source, sink); !s.is_ok()) return s;
  file_identity after;
  if (status s = file.file.identity(after); !s.is_ok()) return s;
  if (after != file.identity) return status::io_error("file changed while read");
  return status::ok();
}

namespace {

// Hands what a decoder delivers to the whole key's sink, and the first
// frame's shape and first rows to a first-rows sink as well, without ever
// stopping the decoder.
class both_keys_sink : public frame_sink {
 public:
  // With `stop_within_frame`, the decoder is stopped once the first rows
  // are in and more rows of the first frame would follow: the whole key
  // comes along only when the first rows are the whole first frame.
  explicit both_keys_sink(frame_sink& whole, first_rows_sink& rows, bool stop_within_frame = false)
      : whole_(whole), rows_(rows), stop_within_frame_(stop_within_frame) {}

  bool has_enough() const override { return stop_within_frame_ && rows_.has_enough() && rows_.rows() < first_height_; }

  status begin_frame(const image_shape& shape) override {
    if (!begun_) {
      begun_ = true;
      first_height_ = shape.height;
      if (status s = rows_.begin_frame(shape); !s.is_ok()) return s;
    } else {
      first_frame_rows_left_ = false;
    }
    return whole_.begin_frame(shape);
  }
  bool wants_pixels(const image_shape& shape) override { return whole_.wants_pixels(shape); }
  void put_row(std::span<const std::uint8_t> row) override {
    // A frame that counts whole takes the whole key's digest of its rows
    // instead (first_rows_sink::finish_with_rows_digest).
    if (first_frame_rows_left_ && !rows_.whole_frame() && !rows_.has_enough()) rows_.put_row(row);
    whole_.put_row(row);
  }
  void add_detail(std::span<const std::uint8_t> bytes) override {
    first_frame_rows_left_ = false;
    whole_.add_detail(bytes);
  }
  void begin_detail(std::uint64_t size) override {
    first_frame_rows_left_ = false;
    whole_.begin_detail(size);
  }
  void add_detail_part(std::span<const std::uint8_t> part) override { whole_.add_detail_part(part); }

 private:
  frame_sink& whole_;
  first_rows_sink& rows_;
  bool stop_within_frame_ = false;
  std::uint32_t first_height_ = 0;
  bool begun_ = false;
  // Rows still go to the first frame (a detail or later frame ends it: the
  // first-rows sink had the whole frame by then, or the decoder broke its
  // contract, which the whole key's sink reports).
  bool first_frame_rows_left_ = true;
};

}  // namespace

key_answer key_of_file(const picture_file& file, first_rows_key* rows) {
  key_answer a;
  try {
    digest_sink sink;
    status s;
    if (rows == nullptr) {
      s = decode_file(file, sink);
    } else {
      first_rows_sink first;
      both_keys_sink both(sink, first);
      s = decode_file(file, both);
      if (s.is_ok()) s = sink.finish(a.key);
      if (s.is_ok())
        s = first.whole_frame() ? first.finish_with_rows_digest(a.key.samples, *rows) : first.finish(*rows);
    }
    if (s.is_ok() && rows == nullptr) s = sink.finish(a.key);
    if (!s.is_ok()) return from_decoder(s);
  } catch (const std::bad_alloc&) {
    return from_decoder(out_of_memory());
  }
  a.what = key_answer::kind::image;
  a.whole = true;
  a.identity = file.identity;
  return a;
}

status first_rows_or_whole_key(const picture_file& file, first_rows_key& rows, std::optional<key_answer>& whole) {
  whole.reset();
  try {
    digest_sink sink;
    first_rows_sink first;
    both_keys_sink both(sink, first, true);
    if (status s = decode_file(file, both); !s.is_ok()) return s;
    if (both.has_enough()) return first.finish(rows);  // stopped within the first frame
    key_answer a;
    const bool keyed = sink.finish(a.key).is_ok();
    if (first.whole_frame()) {
      // Its first rows are the whole key's digest of its samples.
      if (!keyed) return status::corrupt("decoder delivered an incomplete frame");
      if (status s = first.finish_with_rows_digest(a.key.samples, rows); !s.is_ok()) return s;
    } else if (status s = first.finish(rows); !s.is_ok()) {
      return s;
    }
    if (keyed) {
      a.what = key_answer::kind::image;
      a.whole = true;
      a.identity = file.identity;
      whole = std::move(a);
    }
    return status::ok();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

key_answer answer_from_decoder(status s) { return from_decoder(std::move(s)); }

}  // namespace veskador
