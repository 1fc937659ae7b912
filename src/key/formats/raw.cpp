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
// standard error, as its memory-error callback does), and, in a DNG, whose
// directories and raw data have exact sizes, any read past the end of the
// file. LibRaw catches its own exceptions; anything else thrown within it
// ends here.
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "key/formats/decoders.hpp"
#include "key/formats/format_table.hpp"
#include "support/byte_order.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

// The file in memory as LibRaw reads it, noting whether LibRaw asked for
// bytes past its end.
class memory_stream final : public LibRaw_buffer_datastream {
 public:
  // LibRaw's buffer stream takes a pointer to non-const bytes, but only
  // reads them.
  explicit memory_stream(std::span<const std::uint8_t> data)
      : LibRaw_buffer_datastream(const_cast<std::uint8_t*>(data.data()), data.size()) {}

  int read(void* buffer, size_t size, size_t count) override {
    const INT64 before = tell();
    const int got = LibRaw_buffer_datastream::read(buffer, size, count);
    if (static_cast<std::uint64_t>(tell() - before) < std::uint64_t{size} * count) ran_out = true;
    return got;
  }

  int get_char() override {
    const int c = LibRaw_buffer_datastream::get_char();
    if (c < 0) ran_out = true;
    return c;
  }

  bool ran_out = false;
};

// In a DNG, whose directories and raw data have exact sizes, a read past
// the end of the file means the file was cut short.
bool dng_cut_short(const LibRaw& raw, const memory_stream& stream) {
  return raw.imgdata.idata.dng_version != 0 && stream.ran_out;
}

// What LibRaw's callbacks reported.
struct reports {
  bool data_error = false;
  bool memory_error = false;
};

void on_data_error(void* user, const char*, const int) { static_cast<reports*>(user)->data_error = true; }
void on_memory_error(void* user, const char*, const char*) { static_cast<reports*>(user)->memory_error = true; }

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
status plan_frame(LibRaw& raw, image_shape& shape, std::uint64_t& need) {
  libraw_decoder_info_t info{};
  if (raw.get_decoder_info(&info) != LIBRAW_SUCCESS) return status::unsupported("camera raw: no decoder");
  const unsigned flags = info.decoder_flags;
  const libraw_image_sizes_t& size = raw.imgdata.sizes;
  const libraw_iparams_t& params = raw.imgdata.idata;
  unsigned channels = 4;
  bool margins = true;
  if ((flags & LIBRAW_DECODER_SINAR4SHOT) != 0) {
    channels = raw.imgdata.params.shot_select == 0 ? 4 : 1;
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

// Unpacks the image opened and delivers it as `shape` (from plan_frame).
status deliver_image(LibRaw& raw, memory_stream& stream, const reports& reported, const image_shape& shape,
                     frame_sink& sink) {
  if (const int code = raw.unpack(); code != LIBRAW_SUCCESS) return from_libraw(code, "unpacking");
  if (reported.memory_error) return status::out_of_memory("camera raw: out of memory");
  if (reported.data_error) return status::corrupt("camera raw: damaged raw data");
  if (dng_cut_short(raw, stream)) return status::corrupt("camera raw: data end early");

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
  const auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  raw->set_dataerror_handler(on_data_error, &reported);
  raw->set_memerror_handler(on_memory_error, &reported);

  unsigned images = 1;
  for (unsigned image = 0; image < images; ++image) {
    raw->imgdata.params.shot_select = image;
    stream.ran_out = false;
    if (const int code = raw->open_datastream(&stream); code != LIBRAW_SUCCESS) {
      if (code == LIBRAW_FILE_UNSUPPORTED && image == 0) return refused(data, sink);
      return from_libraw(code, "header");
    }
    if (reported.data_error) return status::corrupt("camera raw: damaged header");
    if (dng_cut_short(*raw, stream)) return status::corrupt("camera raw: data end early");
    if (image == 0) images = std::max(raw->imgdata.idata.raw_count, 1u);

    image_shape shape;
    std::uint64_t need = 0;
    if (status s = plan_frame(*raw, shape, need); !s.is_ok()) return s;
    if (image > 0 && !sink.wants_pixels(shape)) {
      // LibRaw does not hand out one image's coded data: the images left
      // are compared as the file's bytes.
      sink.add_detail(data);
      break;
    }
    if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
    const memory_reservation reserved(need);
    const status s = deliver_image(*raw, stream, reported, shape, sink);
    raw->recycle();  // the unpacked samples go before their reservation, ready for the next image
    if (!s.is_ok()) return s;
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
