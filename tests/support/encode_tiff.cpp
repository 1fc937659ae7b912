// TIFF fixtures written with libtiff into memory.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "encoders.hpp"

namespace veskador::testing {

namespace {

// The file libtiff believes it is writing. The callbacks below get it as their handle and share
// pos, which may lie past the end of data after a seek.
struct memory_stream {
  bytes data;
  std::uint64_t pos = 0;
};

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* s = static_cast<memory_stream*>(handle);
  if (size < 0 || s->pos >= s->data.size()) return 0;
  // A read that crosses the end is cut short, and one that starts there returns 0 above.
  const auto n = std::min<std::uint64_t>(s->data.size() - s->pos, static_cast<std::uint64_t>(size));
  if (n > 0) std::memcpy(buffer, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* s = static_cast<memory_stream*>(handle);
  if (size < 0) return -1;
  const auto n = static_cast<std::size_t>(size);
  // Grows the data only when the write passes its end, so libtiff can go back and overwrite
  // offsets it wrote earlier. After a seek past the end, resize fills the gap with zeros.
  if (s->data.size() < s->pos + n) s->data.resize(s->pos + n);
  if (n > 0) std::memcpy(s->data.data() + s->pos, buffer, n);
  s->pos += n;
  return size;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<memory_stream*>(handle);
  // toff_t is unsigned, so a backward move arrives as a huge number; the cast restores its sign.
  // With pos 100 and an offset of -8 from the current position, the result is 92.
  const auto delta = static_cast<std::int64_t>(offset);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(s->pos);
  if (whence == SEEK_END) base = static_cast<std::int64_t>(s->data.size());
  if (whence == SEEK_SET) return s->pos = offset;
  // A position before the start is refused and pos stays as it was.
  if (base + delta < 0) return static_cast<toff_t>(-1);
  return s->pos = static_cast<std::uint64_t>(base + delta);
}

// Nothing to release: the stream belongs to encode_tiff, which reads its data after the close.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<memory_stream*>(handle)->data.size(); }
// Returning 0 says the stream can't be mapped, so libtiff goes through read_proc instead.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* message = static_cast<std::string*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  // Keeps the first message, as later ones tend to follow from it. vsnprintf has cut the text to
  // 255 characters at most.
  if (message->empty()) *message = std::string(module != nullptr ? module : "libtiff") + ": " + text;
  // Non-zero tells libtiff the error is dealt with, so its global handler does not print it as
  // well.
  return 1;
}
// Drops warnings; they neither print nor make encode_tiff fail.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiff_closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct options_freer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The samples of one plane (all of them when `plane` is -1) packed as
// libtiff takes them: rows of packed bits padded to a byte, 16-bit
// samples in host order.
bytes pack_plane(const picture& pic, int plane, std::size_t& row_bytes) {
  const image_shape& shape = pic.shape;
  const unsigned channels = static_cast<unsigned>(channel_count(shape.format));
  // A single plane takes one sample from each pixel, while the source pointer below still steps
  // over all channels.
  const unsigned per_pixel = plane < 0 ? channels : 1;
  const unsigned bits = shape.bit_depth;
  const std::size_t sample_bytes = bits > 8 ? 2 : 1;
  const std::size_t in_row = *row_size(shape);
  // Rounds up to whole bytes: 3 pixels of 4 bits are 12 bits, so 2 bytes. The caller needs this
  // value to find its strips and tiles in the result.
  row_bytes = (std::size_t{shape.width} * per_pixel * bits + 7) / 8;
  // The zero fill matters below 8 bits, where samples are ORed into bytes they share.
  bytes out(row_bytes * shape.height);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    std::uint8_t* dst = out.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < shape.width; ++x) {
      for (unsigned k = 0; k < per_pixel; ++k) {
        const unsigned channel = plane < 0 ? k : static_cast<unsigned>(plane);
        const std::uint8_t* src =
            pic.samples.data() + y * in_row + (std::size_t{x} * channels + channel) * sample_bytes;
        const std::size_t index = std::size_t{x} * per_pixel + k;
        if (bits == 16) {
          // Assembles the big-endian sample as a number and copies it in host order; libtiff swaps
          // it where the file's byte order differs.
          const auto v = static_cast<std::uint16_t>(src[0] << 8 | src[1]);
          std::memcpy(dst + index * 2, &v, 2);
        } else if (bits == 8) {
          dst[index] = src[0];
        } else {
          const std::size_t bit = index * bits;
          // The first sample goes in the highest bits. At 2 bits, sample 5 starts at bit 10: byte
          // 1, shifted left by 4.
          dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] | src[0] << (8 - bits - bit % 8));
        }
      }
    }
  }
  return out;
}

// Sets the tags that describe the picture; the strip or tile tags are left to write_page. The
// compression goes in before the predictor and the JPEG colour mode, because libtiff knows those
// two tags only once their codec is chosen.
void set_fields(TIFF* tif, const picture& pic, const tiff_options& options) {
  const image_shape& shape = pic.shape;
  const int compression = options.compression;
  const auto channels = static_cast<std::uint16_t>(channel_count(shape.format));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(shape.bit_depth));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(options.sample_format));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, options.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
  if (options.predictor != PREDICTOR_NONE) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(options.predictor));
  }
  // Marks the last channel as alpha that is not multiplied into the colour; without it the extra
  // sample would have no stated meaning.
  const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
  switch (shape.format) {
    case pixel_format::grey_alpha:
    case pixel_format::rgba:
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
      break;
    default:
      break;
  }
  switch (shape.format) {
    case pixel_format::grey:
    case pixel_format::grey_alpha:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, options.min_is_white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
      break;
    case pixel_format::rgb:
    case pixel_format::rgba:
      if (compression == COMPRESSION_JPEG) {
        // The file stores YCbCr, and the colour mode lets the samples be handed over as RGB, with
        // the conversion left to libtiff's JPEG codec.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      }
      break;
    case pixel_format::cmyk:
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
      break;
    case pixel_format::palette: {
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      // A TIFF colour map has exactly 2^depth entries per channel. Those the picture's palette
      // lacks stay black, and surplus ones are dropped.
      const std::size_t entries = std::size_t{1} << shape.bit_depth;
      std::vector<std::uint16_t> map(entries * 3, 0);
      for (std::size_t i = 0; i < entries && i * 4 < shape.palette.size(); ++i) {
        // The map holds all reds, then all greens, then all blues, in 16 bits. Multiplying by 257
        // spreads 8 bits over the full range: 255 becomes 65535 and 0x80 becomes 0x8080.
        for (std::size_t c = 0; c < 3; ++c)
          map[c * entries + i] = static_cast<std::uint16_t>(shape.palette[i * 4 + c] * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
      break;
    }
  }
}

// Writes the pixels of one page as strips or, with a tile size, as square tiles. It needs
// set_fields to have run, since libtiff works out strip and tile sizes from the tags. With
// separate planes, the channels are packed and written one after another.
void write_page(TIFF* tif, const picture& pic, std::uint32_t rows_per_strip, std::uint32_t tile_size, bool separate) {
  const image_shape& shape = pic.shape;
  const int planes = separate ? static_cast<int>(channel_count(shape.format)) : 1;
  const std::size_t per_pixel = separate ? 1 : channel_count(shape.format);
  if (tile_size == 0) {
    const std::uint32_t rps = rows_per_strip == 0 ? shape.height : std::min(rows_per_strip, shape.height);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    // Rounds up: 10 rows at 4 a strip make 3 strips, the last with 2 rows.
    const std::uint32_t strips = (shape.height + rps - 1) / rps;
    for (int p = 0; p < planes; ++p) {
      std::size_t row_bytes = 0;
      bytes plane = pack_plane(pic, separate ? p : -1, row_bytes);
      for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t rows = std::min(rps, shape.height - s * rps);
        // Strips are numbered through plane 0 first, then plane 1, and so on: with 3 strips a
        // plane, strip 2 of plane 1 is number 5.
        if (TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(p) * strips + s, plane.data() + s * rps * row_bytes,
                                  static_cast<tmsize_t>(rows * row_bytes)) < 0) {
          throw std::runtime_error("TIFFWriteEncodedStrip failed");
        }
      }
    }
    return;
  }
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_size);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_size);
  // Both sizes depend on the tile tags just set and on the sample layout, so they can't be asked
  // for earlier.
  const auto tile_bytes = static_cast<std::size_t>(TIFFTileSize(tif));
  const auto tile_row = static_cast<std::size_t>(TIFFTileRowSize(tif));
  bytes tile(tile_bytes);
  for (int p = 0; p < planes; ++p) {
    std::size_t row_bytes = 0;
    bytes plane = pack_plane(pic, separate ? p : -1, row_bytes);
    for (std::uint32_t y = 0; y < shape.height; y += tile_size) {
      for (std::uint32_t x = 0; x < shape.width; x += tile_size) {
        // The buffer is reused, so clearing it keeps the last tile's pixels out of the part that
        // lies beyond the picture's edge.
        std::fill(tile.begin(), tile.end(), 0);
        // x is a multiple of 16 here, so even 1-bit samples make whole bytes: 16 pixels are 2
        // bytes.
        const std::size_t offset = std::size_t{x} * per_pixel * shape.bit_depth / 8;  // tiles start on a byte
        // The last tile in a row may stick out. An 8-bit grey picture 20 wide with tiles of 16
        // copies 16 bytes, then 4.
        const std::size_t count = std::min(tile_row, row_bytes - offset);
        for (std::uint32_t r = 0; r < tile_size && y + r < shape.height; ++r) {
          std::memcpy(tile.data() + r * tile_row, plane.data() + (y + r) * row_bytes + offset, count);
        }
        const ttile_t index = TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(p));
        // Tiles at the right and bottom edges are written at full size too, with their zero
        // padding.
        if (TIFFWriteEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tile_bytes)) < 0) {
          throw std::runtime_error("TIFFWriteEncodedTile failed");
        }
      }
    }
  }
}

}  // namespace

bytes encode_tiff(const std::vector<picture>& pages, const tiff_options& options) {
  // The stream and the message are declared before tif, so they outlive it: closing the file can
  // still write to one and report into the other.
  memory_stream stream;
  std::string error;
  const std::unique_ptr<TIFFOpenOptions, options_freer> open_options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(open_options.get(), on_error, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(open_options.get(), on_warning, nullptr);
  // In the mode, b and l after the w choose big-endian or little-endian output.
  std::unique_ptr<TIFF, tiff_closer> tif(TIFFClientOpenExt("memory", options.big_endian ? "wb" : "wl", &stream,
                                                           read_proc, write_proc, seek_proc, close_proc, size_proc,
                                                           map_proc, unmap_proc, open_options.get()));
  if (!tif) throw std::runtime_error("TIFFClientOpen failed: " + error);
  for (const picture& pic : pages) {
    set_fields(tif.get(), pic, options);
    if (pages.size() > 1) TIFFSetField(tif.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Puts the directory into the stream now, ahead of the pixels that write_page adds.
    if (options.directory_first) TIFFCheckpointDirectory(tif.get());
    try {
      write_page(tif.get(), pic, options.rows_per_strip, options.tile_size, options.separate_planes);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(std::string(e.what()) + ": " + error);  // with libtiff's own words
    }
    // Finishes the page and leaves libtiff with a fresh directory, which is why set_fields runs
    // again for the next picture.
    if (TIFFWriteDirectory(tif.get()) != 1) throw std::runtime_error("TIFFWriteDirectory failed: " + error);
  }
  // Closes the file before data is read, as libtiff may still have output to flush. An error from
  // that flush is caught by the check below.
  tif.reset();
  if (!error.empty()) throw std::runtime_error(error);
  return stream.data;
}

}  // namespace veskador::testing
