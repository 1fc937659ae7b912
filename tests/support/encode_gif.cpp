/*
 * Encodes palette pictures as a GIF held in memory, using giflib. The library hands its output to
 * write_memory, which appends to the buffer reached through UserData. The first frame sets the
 * screen size and the global colour map, then each frame adds a control block, an image descriptor
 * and its rows. Closing the handle completes the stream, and giflib failures along the way become
 * exceptions.
 */
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

int write_memory(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  // giflib takes any count other than the requested length as a write error.
  return length;
}

struct gif_closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

struct map_deleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using colour_map = std::unique_ptr<ColorMapObject, map_deleter>;

// The picture's palette padded to the power-of-two size GIF stores.
colour_map make_map(const picture& pic) {
  const int entries = static_cast<int>(pic.shape.palette.size() / 4);
  // GifMakeMapObject accepts only powers of two: 5 entries give a map of 8, with the last three
  // black.
  int size = 2;
  while (size < entries) size *= 2;
  colour_map map(GifMakeMapObject(size, nullptr));
  if (!map) throw std::runtime_error("GifMakeMapObject failed");
  for (int i = 0; i < size; ++i) {
    GifColorType& c = map->Colors[i];
    c.Red = c.Green = c.Blue = 0;
    if (i < entries) {
      c.Red = pic.shape.palette[i * 4];
      c.Green = pic.shape.palette[i * 4 + 1];
      c.Blue = pic.shape.palette[i * 4 + 2];
    }
  }
  return map;
}

void check(int result, const char* what) {
  if (result != GIF_OK) throw std::runtime_error(std::string("GIF encoder: ") + what);
}

}  // namespace

bytes encode_gif(const std::vector<picture>& frames) {
  if (frames.empty()) throw std::invalid_argument("encode_gif needs a frame");
  // Declared before the handle so that it outlives it: if an exception unwinds, closing may still
  // write here.
  bytes out;
  int error = 0;
  std::unique_ptr<GifFileType, gif_closer> gif(EGifOpen(&out, write_memory, &error));
  if (!gif) throw std::runtime_error("EGifOpen failed");
  // Selects GIF89a, which the control blocks need. It must come before the screen descriptor,
  // since that call writes the header.
  EGifSetGifVersion(gif.get(), true);

  const picture& first = frames.front();
  const colour_map global = make_map(first);
  const int width = static_cast<int>(first.shape.width);
  const int height = static_cast<int>(first.shape.height);
  check(EGifPutScreenDesc(gif.get(), width, height, 8, 0, global.get()), "screen");

  bytes row(first.shape.width);
  for (const picture& frame : frames) {
    // Every frame gets a control block; animations a delay of 0.1 s.
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = frames.size() > 1 ? 10 : 0;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), "control");

    // A null local map makes the frame use the global one.
    const colour_map local = frame.shape.palette == first.shape.palette ? nullptr : make_map(frame);
    check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, local.get()), "image");
    for (std::uint32_t y = 0; y < first.shape.height; ++y) {
      // Width and height come from the first frame, so every frame must match its size. The row is
      // copied because EGifPutLine takes a mutable buffer.
      std::copy_n(frame.samples.begin() + static_cast<std::ptrdiff_t>(y * row.size()), row.size(), row.begin());
      check(EGifPutLine(gif.get(), row.data(), width), "line");
    }
  }
  // Must run before out is returned, or the result could lack the final bytes.
  gif.reset();  // writes the trailer
  return out;
}

}  // namespace veskador::testing
