// SPDX-License-Identifier: MIT
#include "key/formats/decoders.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/buffered_reader.hpp"
#include "support/byte_order.hpp"
#include "support/c_handle.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

// The file as giflib's input callback sees it: bytes are handed out in
// order, read from the source through a buffer whose reads grow from 512
// bytes (buffered_reader), and a read past the end comes back short. A
// failed read comes back empty; the reader keeps why (a failed allocation
// in `no_memory`), since giflib only reports a read error.
struct gif_input {
  explicit gif_input(const byte_source& source) : reader(source) {}
  buffered_reader reader;
  bool no_memory = false;

  std::uint64_t remaining() const { return reader.left(); }
  // What a failed read of the file was, ok when none failed.
  status failure() const { return no_memory ? status::out_of_memory("GIF: out of memory") : reader.error(); }
};

int read_input(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<gif_input*>(gif->UserData);
  if (length <= 0) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, input->remaining()));
  try {
    if (!input->reader.read(std::span(out, count)).is_ok()) return 0;
  } catch (const std::bad_alloc&) {  // giflib is C: nothing may be thrown through it
    input->no_memory = true;
    return 0;
  }
  return static_cast<int>(count);
}

// DGifCloseFile reports into an error code that nothing here reads.
void close_gif(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}
using gif_handle = c_handle<GifFileType, close_gif>;

status gif_error(const GifFileType* gif, const char* what) {
  if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
    return status::out_of_memory(std::string("GIF ") + what + ": out of memory");
  const char* reason = GifErrorString(gif->Error);
  return status::corrupt(std::string("GIF ") + what + ": " + (reason != nullptr ? reason : "damaged data"));
}

// Details go out as records of a tag byte and then fixed-width fields.

// How the next image is shown, from the graphics control extension that
// precedes it (defaults when there is none).
struct frame_control {
  unsigned disposal = 0;
  bool has_transparent = false;
  std::uint8_t transparent = 0;  // palette index, when has_transparent
  unsigned delay = 0;            // hundredths of a second
};

// Reads the rest of an extension whose first sub-block is `block`.
// Graphics control blocks update `control`; the NETSCAPE2.0 application
// block sets `loop_count`.
status read_extension(GifFileType* gif, int code, GifByteType* block, frame_control& control,
                      std::optional<unsigned>& loop_count) {
  bool looping_block = false;
  if (code == GRAPHICS_EXT_FUNC_CODE) {
    GraphicsControlBlock gcb{};
    if (block == nullptr || DGifExtensionToGCB(block[0], block + 1, &gcb) != GIF_OK) {
      return status::corrupt("GIF graphics control extension has the wrong size");
    }
    control.disposal = static_cast<unsigned>(gcb.DisposalMode);
    control.delay = static_cast<unsigned>(gcb.DelayTime);
    control.has_transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
    control.transparent = control.has_transparent ? static_cast<std::uint8_t>(gcb.TransparentColor) : 0;
  } else if (code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11) {
    looping_block = std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return gif_error(gif, "extension");
    if (looping_block && block != nullptr && block[0] >= 3 && block[1] == 1) {
      loop_count = static_cast<unsigned>(block[2] | block[3] << 8);
    }
  }
  return status::ok();
}

// A frame's indices can come from this many file bytes at most: every LZW
// code takes at least one bit and yields at most 4096 indices. Frames that
// claim more are damaged; checking first keeps a forged descriptor from
// costing a large buffer.
bool fits_remaining_data(std::uint64_t pixels, std::uint64_t remaining) { return pixels / 4096 / 8 <= remaining; }

// The shape of the image whose descriptor giflib has just read: its size
// and the colours of its local colour table, or else the global one.
status describe_image(const GifFileType* gif, image_shape& shape) {
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0) return status::corrupt("GIF frame has no pixels");
  const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr) {
    return status::unsupported("GIF frame without a colour table");
  }
  shape = image_shape{};
  shape.width = static_cast<std::uint32_t>(desc.Width);
  shape.height = static_cast<std::uint32_t>(desc.Height);
  shape.format = pixel_format::palette;
  shape.bit_depth = 8;
  shape.palette.reserve(static_cast<std::size_t>(colours->ColorCount) * 4);
  for (int i = 0; i < colours->ColorCount; ++i) {
    const GifColorType& c = colours->Colors[i];
    shape.palette.insert(shape.palette.end(), {c.Red, c.Green, c.Blue, 255});
  }
  return status::ok();
}

// Decodes the image of `shape` whose descriptor giflib has just read and
// delivers it, up to the row after which the sink has enough (then ok).
status read_image(GifFileType* gif, const image_shape& shape, const gif_input& input, frame_sink& sink) {
  const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
  if (!fits_remaining_data(pixels, input.remaining())) {
    return status::corrupt("GIF frame is larger than its data can describe");
  }
  if (status st = sink.begin_frame(shape); !st.is_ok()) return st;

  const GifImageDesc& desc = gif->Image;
  const std::size_t width = shape.width;
  const std::size_t height = shape.height;
  if (!desc.Interlace) {
    std::vector<std::uint8_t> row(width);
    for (std::size_t y = 0; y < height; ++y) {
      if (DGifGetLine(gif, row.data(), desc.Width) != GIF_OK) return gif_error(gif, "image data");
      sink.put_row(row);
      if (sink.has_enough()) return status::ok();
    }
    return status::ok();
  }

  // Interlaced rows arrive in four passes; gather the frame, then deliver
  // it top to bottom.
  const memory_reservation reserved(pixels);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(pixels));
  struct pass {
    std::size_t first, step;
  };
  constexpr pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const pass& p : passes) {
    for (std::size_t y = p.first; y < height; y += p.step) {
      if (DGifGetLine(gif, frame.data() + y * width, desc.Width) != GIF_OK) return gif_error(gif, "image data");
    }
  }
  for (std::size_t y = 0; y < height; ++y) {
    sink.put_row(std::span<const std::uint8_t>(frame.data() + y * width, width));
    if (sink.has_enough()) return status::ok();
  }
  return status::ok();
}

// Hands over the image of `shape` whose descriptor giflib has just read
// without decoding it: its size, interlacing and colours, then its LZW
// data as stored (code size, then each data sub-block with its length).
status pass_image(GifFileType* gif, const image_shape& shape, frame_sink& sink) {
  std::vector<std::uint8_t> detail = {'C'};
  put_be16(detail, shape.width);
  put_be16(detail, shape.height);
  detail.push_back(gif->Image.Interlace ? 1 : 0);
  put_be16(detail, static_cast<unsigned>(shape.palette.size() / 4));
  detail.insert(detail.end(), shape.palette.begin(), shape.palette.end());
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) != GIF_OK) return gif_error(gif, "image data");
  detail.push_back(static_cast<std::uint8_t>(code_size));
  sink.add_detail(detail);
  while (block != nullptr) {
    sink.add_detail(std::span<const std::uint8_t>(block, std::size_t{block[0]} + 1));
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return gif_error(gif, "image data");
  }
  return status::ok();
}

// Whether `source` holds the whole logical screen descriptor with its
// global colour table. giflib reports a failure to read them, and a failed
// allocation for the table, both as a missing screen descriptor; when they
// are all there, only the allocation can have failed.
bool screen_descriptor_complete(const byte_source& source) {
  constexpr std::size_t header = 13;  // signature, version, descriptor
  std::array<std::uint8_t, header> head{};
  if (source.size() < header || !source.read_at(0, head).is_ok()) return false;
  const std::uint8_t packed = head[10];
  const std::size_t table = packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0;
  return source.size() - header >= table;
}

// The decoder, reading through `input`; the callers answer a failed read
// of the file with what it was, whatever giflib made of it.
status decode(gif_input& input, const byte_source& source, frame_sink& sink) {
  int open_error = 0;
  gif_handle gif(DGifOpen(&input, read_input, &open_error));
  if (!gif) {
    if (open_error == D_GIF_ERR_NOT_ENOUGH_MEM ||
        (open_error == D_GIF_ERR_NO_SCRN_DSCR && screen_descriptor_complete(source))) {
      return status::out_of_memory("GIF: out of memory");
    }
    const char* reason = GifErrorString(open_error);
    return status::corrupt(std::string("GIF header: ") + (reason != nullptr ? reason : "damaged data"));
  }

  // The screen and the first frame's placement only matter when they make
  // the file look other than its first frame alone (a frame smaller than the
  // screen, moved, transparent, or followed by others): a plain one-frame
  // GIF is then the same picture as a PNG with the same palette and indices.
  std::vector<std::uint8_t> screen = {'S'};
  put_be16(screen, static_cast<unsigned>(gif->SWidth));
  put_be16(screen, static_cast<unsigned>(gif->SHeight));
  std::vector<std::uint8_t> first_frame;
  bool first_frame_plain = true;
  std::vector<std::uint8_t> detail;

  frame_control control;
  std::optional<unsigned> loop_count;
  unsigned first_delay = 0;
  std::size_t frames = 0;
  bool decoding = true;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return gif_error(gif.get(), "record");
    if (record == TERMINATE_RECORD_TYPE) break;

    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return gif_error(gif.get(), "extension");
      if (status st = read_extension(gif.get(), code, block, control, loop_count); !st.is_ok()) return st;
      continue;
    }

    // An image descriptor: the only record type left. Images are decoded
    // while the sink wants their pixels, and passed on as data after that.
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return gif_error(gif.get(), "image descriptor");
    image_shape shape;
    if (status st = describe_image(gif.get(), shape); !st.is_ok()) return st;
    decoding = decoding && (frames == 0 || sink.wants_pixels(shape));
    if (status st = decoding ? read_image(gif.get(), shape, input, sink) : pass_image(gif.get(), shape, sink);
        !st.is_ok()) {
      return st;
    }
    // A sink with enough takes nothing more: no details, no later frames.
    if (sink.has_enough()) return status::ok();

    // Timing only matters once there is a second frame; the first frame's
    // delay is held back until then.
    if (frames == 1) {
      sink.add_detail(screen);
      sink.add_detail(first_frame);
      detail.assign({'D'});
      put_be16(detail, first_delay);
      sink.add_detail(detail);
    }
    detail.assign({'F'});
    put_be16(detail, static_cast<unsigned>(gif->Image.Left));
    put_be16(detail, static_cast<unsigned>(gif->Image.Top));
    detail.push_back(static_cast<std::uint8_t>(control.disposal));
    detail.push_back(control.has_transparent ? 1 : 0);
    detail.push_back(control.transparent);
    if (frames > 0) {
      put_be16(detail, control.delay);
      sink.add_detail(detail);
    } else {
      first_frame = detail;
      first_delay = control.delay;
      first_frame_plain = gif->Image.Left == 0 && gif->Image.Top == 0 && gif->Image.Width == gif->SWidth &&
                          gif->Image.Height == gif->SHeight && !control.has_transparent;
    }
    ++frames;
    control = frame_control{};  // a control block applies to one image
  }

  if (frames == 0) return status::corrupt("GIF without an image");
  if (frames == 1 && !first_frame_plain) {
    sink.add_detail(screen);
    sink.add_detail(first_frame);
  }
  if (frames > 1 && loop_count) {
    detail.assign({'L'});
    put_be16(detail, *loop_count);
    sink.add_detail(detail);
  }
  // giflib reads no further than the trailer it reported.
  return add_bytes_after_end_from(source, input.reader.pos(), sink);
}

}  // namespace

status decode_gif(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_gif_streaming(source, sink);
}

status decode_gif_streaming(const byte_source& source, frame_sink& sink) {
  gif_input input(source);
  status result = decode(input, source, sink);
  if (status failed = input.failure(); !failed.is_ok()) return failed;
  return result;
}

}  // namespace veskador
