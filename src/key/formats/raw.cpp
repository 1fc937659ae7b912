// SPDX-License-Identifier: MIT
// Camera raw files through LibRaw (its thread-safe build, libraw_r), read
// from memory: one LibRaw object per file, made and gone within the call.
//
// A raw file's picture is its sensor data, not the preview or camera JPEG
// that most raw formats put first (a TIFF-shaped raw file's first directory
// is usually such a preview), so each raw image of the file is delivered as
// LibRaw unpacks it, before any processing: no demosaicing, no colour, no
// white balance. The frame covers the whole raw area, margins included,
// 16-bit samples holding their own values: grey for a mosaic (Bayer,
// X-Trans) or a single-colour sensor, RGB for three samples per pixel, RGBA
// for four (Sinar 4-shot, linear DNG, sRAW and other data LibRaw unpacks
// into four channels, unused ones zero). Then one detail per frame (see
// raw_layout) holds what says how the samples are laid out and scaled: the
// raw and visible area, the colour filter pattern, the channels and sample
// type, the black and white levels. White balance, colour matrices,
// previews and EXIF stay out, as metadata does for every format.
//
// A file of several raw images (a pixel-shift or multi-exposure file) gives
// a frame for each while the sink wants pixels, then the file's bytes for
// the images left.
//
// Damage is corrupt: an error from LibRaw, a data error it reports while
// unpacking (through its data-error callback, which otherwise writes to
// standard error), and, in a DNG, whose directories and raw data have exact
// sizes, any read past the end of the file. LibRaw catches its own
// exceptions; anything else thrown within it ends here.
//
// LibRaw does not report every file whose sensor data are missing: some of
// its decoders give up without a word (a lossless-JPEG strip or tile that
// does not start, a Panasonic block read at the end of the file) and leave
// rows of the raw buffer unwritten. The buffer is allocated zeroed (our
// LibRaw build, scripts/build-libraw), so such rows never hold what another
// file left there, and the checks of data_check refuse the files: the
// stream notes what LibRaw read while it unpacked, and an image whose
// decoder read at or past the end of the file, or read less than its raw
// area can be coded in, is corrupt.
#include <libraw/libraw.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key/formats/decoders.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

// The file in memory as LibRaw reads it, noting whether LibRaw asked for
// bytes past its end and, while `recording`, which bytes it read.
class memory_stream final : public LibRaw_buffer_datastream {
 public:
  explicit memory_stream(std::span<const std::uint8_t> data)
      : LibRaw_buffer_datastream(data.data(), data.size()), size_(data.size()) {}

  int read(void* buffer, size_t size, size_t count) override {
    const std::uint64_t before = static_cast<std::uint64_t>(tell());
    const int got = LibRaw_buffer_datastream::read(buffer, size, count);
    const std::uint64_t after = static_cast<std::uint64_t>(tell());
    if (after - before < std::uint64_t{size} * count) {
      ran_out = true;
      if (before >= size_) {
        ++reads_at_end;
      } else {
        ++reads_past_end;
      }
    }
    if (recording) note(before, after);
    return got;
  }

  int get_char() override {
    const std::uint64_t before = static_cast<std::uint64_t>(tell());
    const int c = LibRaw_buffer_datastream::get_char();
    if (c < 0) {
      ran_out = true;
      ++chars_at_end;
    } else if (recording) {
      note(before, before + 1);
    }
    return c;
  }

  // Starts a fresh record of what is read.
  void start_recording() {
    recording = true;
    ran_out = false;
    reads_at_end = reads_past_end = chars_at_end = 0;
    spans_.clear();
  }

  // How many distinct bytes of [from, to) were read since the record began.
  std::uint64_t bytes_read(std::uint64_t from, std::uint64_t to) {
    std::sort(spans_.begin(), spans_.end());
    std::uint64_t total = 0, covered = from;
    for (const auto& [begin, end] : spans_) {
      const std::uint64_t b = std::max(begin, covered), e = std::min(end, to);
      if (b < e) {
        total += e - b;
        covered = e;
      }
    }
    return total;
  }

  std::uint64_t file_size() const { return size_; }

  bool ran_out = false;
  bool recording = false;
  unsigned reads_at_end = 0;    // reads that found no byte at all
  unsigned reads_past_end = 0;  // reads that found some of their bytes
  unsigned chars_at_end = 0;    // bytes asked for one at a time at the end

 private:
  // Decoders read mostly onward, so a read that starts within or right
  // after the last one stretches it; the record stays a few spans long.
  void note(std::uint64_t begin, std::uint64_t end) {
    if (begin >= end) return;
    if (!spans_.empty() && begin >= spans_.back().first && begin <= spans_.back().second) {
      spans_.back().second = std::max(spans_.back().second, end);
    } else {
      spans_.emplace_back(begin, end);
    }
  }

  std::uint64_t size_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;
};

// In a DNG, whose directories and raw data have exact sizes, a read past
// the end of the file means the file was cut short.
bool dng_cut_short(const LibRaw& raw, const memory_stream& stream) {
  return raw.imgdata.idata.dng_version != 0 && stream.ran_out;
}

// What LibRaw's data-error callback reported.
struct reports {
  bool data_error = false;
};

void on_data_error(void* user, const char*, const int) { static_cast<reports*>(user)->data_error = true; }

// What the raw decoder LibRaw chose for an image lets us check of what it
// read, from LibRaw's own source. `min_bits` is the least number of bits a
// sample of the raw area can be coded in: one for the Huffman codes of
// lossless JPEG and of the makers' own lossless codings (Nikon, Pentax,
// Olympus, Sony's first ARW), whose shortest code is a bit long; the bits
// a sample is stored in for packed and unpacked data; Sony's fixed packing
// of 16 samples in 16 bytes; Panasonic's pages, whose extent is known
// exactly (panasonic_extent); none where a sample can take less than a bit
// (deflated or lossy DNG, Canon's CR3 coding with its runs, Fuji's
// compressed coding) or where we have not read the decoder.
// `last_block_short`: the decoder reads its data in blocks of a fixed size,
// so in a whole file its last block may be read partly past the end, and
// the block's second read (Panasonic's pages are read in two, turned) or
// its one byte of padding (Fuji) may find nothing; every other decoder asks
// for exactly the bytes its data hold. `tiled`: the data offset is that of
// a table of tile offsets, each tile a lossless-JPEG stream that the
// decoder gives up on without a word when it does not start, leaving the
// tiles after it unread.
struct decoder_traits {
  unsigned min_bits = 0;
  bool last_block_short = false;
  bool tiled = false;
  bool panasonic_pages = false;  // see panasonic_extent
};

decoder_traits traits_of(LibRaw& raw, std::string_view decoder) {
  const auto& unpacker = raw.get_internal_data_pointer()->unpacker_data;
  const bool has_tiles = unpacker.tile_length < INT_MAX && unpacker.tile_width > 0 && unpacker.tile_length > 0;
  const unsigned stored_bits = std::max(unpacker.tiff_bps, 1u);
  if (decoder == "lossless_dng_load_raw()" || decoder == "sony_ljpeg_load_raw()") return {1, false, has_tiles};
  if (decoder == "lossless_jpeg_load_raw()" || decoder == "canon_sraw_load_raw()" || decoder == "nikon_load_raw()" ||
      decoder == "pentax_load_raw()" || decoder == "olympus_load_raw()" || decoder == "sony_arw_load_raw()") {
    return {1};
  }
  if (decoder == "packed_dng_load_raw()") return {has_tiles ? 0 : stored_bits, false, false};
  if (decoder == "unpacked_load_raw()" || decoder == "unpacked_load_raw_reversed()" || decoder == "packed_load_raw()" ||
      decoder == "eight_bit_load_raw()") {
    return {stored_bits};
  }
  if (decoder == "panasonic_load_raw()") return {9, true, false, true};
  if (decoder == "sony_arw2_load_raw()") return {8};
  if (decoder == "fuji_compressed_load_raw()") return {0, true};
  return {};
}

// The least number of bytes `pixels` samples can be coded in.
std::uint64_t least_bytes(std::uint64_t pixels, unsigned min_bits) { return (pixels * min_bits + 7) / 8; }

// How far from the data offset Panasonic's decoder takes the bytes of its
// samples. It reads the data in pages of 0x4000 bytes, each stored turned
// by load_flags bytes (the page's first bytes at its end), and takes its
// samples from the start of each page: 16 bytes for 10 samples of 12 bits
// or 9 of 14 (encoding 5), or at least 120 bits for 14 samples (the older
// coding). The last page is read whole whether or not the file holds it,
// so a cut file still reads as whole pages: only the extent of the bytes
// the samples need tells.
std::uint64_t panasonic_extent(LibRaw& raw) {
  const auto& unpacker = raw.get_internal_data_pointer()->unpacker_data;
  const libraw_image_sizes_t& size = raw.imgdata.sizes;
  constexpr std::uint64_t page = 0x4000;
  std::uint64_t used = 0;
  if (unpacker.pana_encoding == 5) {
    const std::uint64_t per_block = unpacker.pana_bpp == 12 ? 10 : 9;
    used = std::uint64_t{size.raw_height} * ((size.raw_width + per_block - 1) / per_block) * 16;
  } else {
    used = std::uint64_t{size.raw_width} * size.raw_height * 120 / 14 / 8;
  }
  const std::uint64_t turn = std::min<std::uint64_t>(unpacker.load_flags, page);
  const std::uint64_t whole = used / page * page, rest = used % page;
  if (rest == 0) return whole;
  if (turn == 0) return whole + rest;
  return whole + (rest <= turn ? page - turn + rest : page);
}

// Before unpacking: whether the file can hold the image's raw data at all
// (a data offset at or past the end, or too few bytes after it).
status room_check(LibRaw& raw, const decoder_traits& traits, std::uint64_t file_size) {
  const auto& unpacker = raw.get_internal_data_pointer()->unpacker_data;
  const libraw_image_sizes_t& size = raw.imgdata.sizes;
  const std::uint64_t offset = static_cast<std::uint64_t>(std::max<INT64>(unpacker.data_offset, 0));
  if (offset >= file_size) return status::corrupt("camera raw: the raw data lie past the end of the file");
  if (traits.tiled) return status::ok();  // the offset is that of the tile table
  const std::uint64_t pixels = std::uint64_t{size.raw_width} * size.raw_height;
  const std::uint64_t least = traits.panasonic_pages ? panasonic_extent(raw) : least_bytes(pixels, traits.min_bits);
  if (file_size - offset < least) {
    return status::corrupt("camera raw: the file ends before its raw data could");
  }
  return status::ok();
}

// After unpacking: whether the decoder read what a whole image is read
// from. Reads that find nothing mean the data end early; so does any read
// past the end but a decoder's last block. A bit reader may look a few
// bytes ahead at the end (25 bits at most, one byte at a time); when its
// data run out it reports it itself. Then the bytes read must hold the raw
// area (each tile of it) at the least size its coding allows: a decoder
// that gave up on its data read less.
status data_check(LibRaw& raw, memory_stream& stream, std::span<const std::uint8_t> bytes,
                  const decoder_traits& traits) {
  const unsigned empty_reads_allowed = traits.last_block_short ? 1 : 0;
  if (stream.reads_at_end > empty_reads_allowed || stream.chars_at_end > 4 ||
      (stream.reads_past_end > 0 && !traits.last_block_short)) {
    return status::corrupt("camera raw: the raw data end early");
  }
  const auto& unpacker = raw.get_internal_data_pointer()->unpacker_data;
  const libraw_image_sizes_t& size = raw.imgdata.sizes;
  const std::uint64_t file_size = stream.file_size();
  if (!traits.tiled) {
    const std::uint64_t pixels = std::uint64_t{size.raw_width} * size.raw_height;
    if (stream.bytes_read(0, file_size) < least_bytes(pixels, traits.min_bits)) {
      return status::corrupt("camera raw: the decoder read less than the raw data hold");
    }
    return status::ok();
  }
  // The tiles in the order the decoder takes them, rows of tiles from the
  // top, each read from its offset up to the next tile's (or the end).
  const std::uint64_t across = (size.raw_width + unpacker.tile_width - 1) / unpacker.tile_width;
  const std::uint64_t down = (size.raw_height + unpacker.tile_length - 1) / unpacker.tile_length;
  const std::uint64_t table = static_cast<std::uint64_t>(unpacker.data_offset);
  if (across * down > (file_size - std::min(table, file_size)) / 4) {
    return status::corrupt("camera raw: the tile table ends early");
  }
  std::vector<std::uint64_t> offsets(across * down);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = unpacker.order == 0x4d4d ? be32(bytes, table + 4 * i) : le32(bytes, table + 4 * i);
  }
  std::vector<std::uint64_t> starts = offsets;
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t begin = offsets[i];
    const auto next = std::upper_bound(starts.begin(), starts.end(), begin);
    const std::uint64_t end = next == starts.end() ? file_size : *next;
    const std::uint64_t column = i % across, row = i / across;
    const std::uint64_t wide =
        std::min<std::uint64_t>(unpacker.tile_width, size.raw_width - column * unpacker.tile_width);
    const std::uint64_t tall =
        std::min<std::uint64_t>(unpacker.tile_length, size.raw_height - row * unpacker.tile_length);
    if (begin >= file_size || stream.bytes_read(begin, end) < least_bytes(wide * tall, traits.min_bits)) {
      return status::corrupt("camera raw: the decoder gave up on a tile");
    }
  }
  return status::ok();
}

status from_libraw(int code, const char* what) {
  const std::string message = std::string("camera raw ") + what + ": " + libraw_strerror(code);
  switch (code) {
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return status::out_of_memory(message);
    case LIBRAW_TOO_BIG:  // LibRaw's own limit on what the header asks for
      return status::too_large(message);
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED:
      return status::unsupported(message);
    default:
      return status::corrupt(message);
  }
}

// The frame that unpacking the image opened fills, from the decoder LibRaw
// chose for it (the same choices as LibRaw's unpack): one sample per pixel
// for a mosaic or a single-colour sensor, three for the decoders that
// allocate their own (Foveon), four for the others (a Sinar 4-shot file
// whole, and the legacy decoders, which keep the raw area's margins only
// when they say so). `need` is what LibRaw allocates for it.
status plan_frame(const LibRaw& raw, const libraw_decoder_info_t& info, image_shape& shape, std::uint64_t& need) {
  const unsigned flags = info.decoder_flags;
  const libraw_image_sizes_t& size = raw.imgdata.sizes;
  const libraw_iparams_t& params = raw.imgdata.idata;
  unsigned channels = 4;
  bool margins = true;
  if ((flags & LIBRAW_DECODER_SINAR4SHOT) != 0) {
    channels = raw.imgdata.rawparams.shot_select == 0 ? 4 : 1;
  } else if (params.filters != 0 || params.colors == 1) {
    channels = 1;
  } else if ((flags & LIBRAW_DECODER_OWNALLOC) != 0) {
    channels = 3;
  } else {
    margins = (flags & (LIBRAW_DECODER_ADOBECOPYPIXEL | LIBRAW_DECODER_LEGACY_WITH_MARGINS)) != 0;
  }
  shape.width = margins ? size.raw_width : size.width;
  shape.height = margins ? size.raw_height : size.height;
  shape.format = channels == 1 ? pixel_format::grey : channels == 3 ? pixel_format::rgb : pixel_format::rgba;
  shape.bit_depth = 16;
  if (shape.width == 0 || shape.height == 0) return status::corrupt("camera raw: empty raw area");
  // LibRaw widens the buffer to hold the visible area where the header
  // puts it outside the raw area, eight rows more; each side is at most
  // 65,535 (LibRaw's own limit). A hostile header could ask for a buffer
  // far larger than the frame: more than four times it is refused.
  const std::uint64_t wide =
      std::max<std::uint64_t>({size.raw_width, size.width, std::uint64_t{size.width} + size.left_margin});
  const std::uint64_t tall =
      std::max<std::uint64_t>({size.raw_height, size.height, std::uint64_t{size.height} + size.top_margin}) + 8;
  const std::uint64_t frame_pixels = std::uint64_t{shape.width} * shape.height;
  if (wide * tall > 4 * frame_pixels + (std::uint64_t{1} << 20)) {
    return status::corrupt("camera raw: visible area far outside the raw area");
  }
  need = wide * tall * 2 * (channels == 1 ? 1 : 4);
  return status::ok();
}

// The detail of one unpacked image: how its samples are laid out and what
// they mean, as LibRaw recorded them when it unpacked it.
std::vector<std::uint8_t> raw_layout(const LibRaw& raw, unsigned channels) {
  const libraw_rawdata_t& data = raw.imgdata.rawdata;
  const libraw_image_sizes_t& size = data.sizes;
  const libraw_iparams_t& params = data.iparams;
  const libraw_colordata_t& color = data.color;
  std::vector<std::uint8_t> out = {'R', 'A', 'W', 1};
  for (std::uint32_t value :
       {std::uint32_t{size.raw_width}, std::uint32_t{size.raw_height}, std::uint32_t{size.top_margin},
        std::uint32_t{size.left_margin}, std::uint32_t{size.width}, std::uint32_t{size.height}, channels}) {
    put_be32(out, value);
  }
  out.push_back('u');  // unsigned 16-bit samples
  out.push_back(16);
  // The colour filter pattern: which colour (of cdesc) each position of
  // the mosaic sees; 9 means X-Trans, whose 6x6 pattern follows.
  put_be32(out, params.filters);
  put_be32(out, static_cast<std::uint32_t>(params.colors));
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(params.cdesc[i]));
  if (params.filters == 9) {
    for (const auto& row : params.xtrans) {
      for (char c : row) out.push_back(static_cast<std::uint8_t>(c));
    }
  }
  put_be32(out, data.ioparams.fuji_width);  // Fuji's rotated sensor layout
  // Black: one level, one per colour, and a pattern of cblack[4] x
  // cblack[5] levels after the first six.
  put_be32(out, color.black);
  for (std::size_t i = 0; i < 6; ++i) put_be32(out, color.cblack[i]);
  const std::uint64_t pattern =
      std::min<std::uint64_t>(std::uint64_t{color.cblack[4]} * color.cblack[5], std::size(color.cblack) - 6);
  for (std::size_t i = 0; i < pattern; ++i) put_be32(out, color.cblack[6 + i]);
  put_be32(out, color.maximum);
  return out;
}

// Unpacks the image opened, whose decoder has `traits`, and delivers it as
// `shape` (from plan_frame); without its detail when the sink has enough
// after a row. The whole image is unpacked first: LibRaw gives no rows
// before that.
status deliver_image(LibRaw& raw, memory_stream& stream, std::span<const std::uint8_t> bytes, const reports& reported,
                     const decoder_traits& traits, const image_shape& shape, frame_sink& sink) {
  if (status s = room_check(raw, traits, bytes.size()); !s.is_ok()) return s;
  stream.start_recording();
  const int code = raw.unpack();
  stream.recording = false;
  if (code != LIBRAW_SUCCESS) return from_libraw(code, "unpacking");
  if (reported.data_error) return status::corrupt("camera raw: damaged raw data");
  if (dng_cut_short(raw, stream)) return status::corrupt("camera raw: data end early");
  if (status s = data_check(raw, stream, bytes, traits); !s.is_ok()) return s;

  const libraw_rawdata_t& data = raw.imgdata.rawdata;
  const void* samples = nullptr;
  unsigned channels = 0;
  if (data.raw_image != nullptr) {
    samples = data.raw_image;
    channels = 1;
  } else if (data.color3_image != nullptr) {
    samples = data.color3_image;
    channels = 3;
  } else if (data.color4_image != nullptr) {
    samples = data.color4_image;
    channels = 4;
  } else {
    return status::unsupported("camera raw: samples not in 16-bit integers");
  }
  if (channels != channel_count(shape.format) || data.sizes.raw_width != shape.width ||
      data.sizes.raw_height != shape.height) {
    return status::unsupported("camera raw: unpacked data laid out otherwise than planned");
  }
  const std::size_t row_samples = std::size_t{shape.width} * channels;
  const std::size_t pitch = data.sizes.raw_pitch;
  if (pitch % 2 != 0 || pitch < row_samples * 2) return status::corrupt("camera raw: rows overlap");

  std::vector<std::uint8_t> row(row_samples * 2);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const auto* line = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(samples) + y * pitch);
    for (std::size_t i = 0; i < row_samples; ++i) {
      row[2 * i] = static_cast<std::uint8_t>(line[i] >> 8);
      row[2 * i + 1] = static_cast<std::uint8_t>(line[i]);
    }
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  sink.add_detail(raw_layout(raw, channels));
  return status::ok();
}

// A file LibRaw does not take: a TIFF that only names a camera maker is a
// plain TIFF; one that declares itself a raw file is one LibRaw cannot
// read; a file with a raw format's own signature is none.
status refused(std::span<const std::uint8_t> data, frame_sink& sink) {
  switch (tiff_raw_marks(data.first(std::min(data.size(), tiff_marks_extent(data))))) {
    case raw_marks::maker:
      return decode_tiff(data, sink);
    case raw_marks::raw:
      return status::unsupported("camera raw: a raw file LibRaw does not read");
    case raw_marks::none:
      break;
  }
  return status::not_recognised("camera raw: LibRaw does not take it");
}

status decode_images(std::span<const std::uint8_t> data, frame_sink& sink) {
  memory_stream stream(data);  // outlives the LibRaw object, which reads it
  reports reported;
  const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK);
  raw->set_dataerror_handler(on_data_error, &reported);

  unsigned images = 1;
  for (unsigned image = 0; image < images; ++image) {
    raw->imgdata.rawparams.shot_select = image;
    stream.ran_out = false;
    if (const int code = raw->open_datastream(&stream); code != LIBRAW_SUCCESS) {
      if (code == LIBRAW_FILE_UNSUPPORTED && image == 0) return refused(data, sink);
      return from_libraw(code, "header");
    }
    if (reported.data_error) return status::corrupt("camera raw: damaged header");
    if (dng_cut_short(*raw, stream)) return status::corrupt("camera raw: data end early");
    if (image == 0) images = std::max(raw->imgdata.idata.raw_count, 1u);

    libraw_decoder_info_t info{};
    if (raw->get_decoder_info(&info) != LIBRAW_SUCCESS) return status::unsupported("camera raw: no decoder");
    image_shape shape;
    std::uint64_t need = 0;
    if (status s = plan_frame(*raw, info, shape, need); !s.is_ok()) return s;
    if (image > 0 && !sink.wants_pixels(shape)) {
      // LibRaw does not hand out one image's coded data: the images left
      // are compared as the file's bytes.
      sink.add_detail(data);
      break;
    }
    if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
    const memory_reservation reserved(need);
    const status s = deliver_image(*raw, stream, data, reported, traits_of(*raw, info.decoder_name), shape, sink);
    raw->recycle();  // the unpacked samples go before their reservation, ready for the next image
    if (!s.is_ok()) return s;
    if (sink.has_enough()) break;  // no later image is opened
  }
  return status::ok();
}

}  // namespace

status decode_raw(std::span<const std::uint8_t> data, frame_sink& sink) {
  try {
    return decode_images(data, sink);
  } catch (const std::bad_alloc&) {
    return status::out_of_memory("camera raw: out of memory");
  } catch (...) {
    return status::corrupt("camera raw: LibRaw failed");
  }
}

}  // namespace veskador
