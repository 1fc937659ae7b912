// SPDX-License-Identifier: MIT
#include "key/formats/decoders.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "key/formats/buffered_reader.hpp"
#include "support/c_handle.hpp"

namespace veskador {
namespace {

// ---------------------------------------------------------------------------
// libtiff plumbing: the file as a read-only stream, per-handle diagnostics.

// The file, as libtiff's client procedures see it: read through a buffer,
// since libtiff asks for small pieces (directory entries, strips of a few
// kilobytes).
struct source_file {
  explicit source_file(const byte_source& source) : reader(source) {}
  buffered_reader reader;
  std::uint64_t pos = 0;
};

// What libtiff reported about one handle. Warnings count while pixel data
// is being decoded: those are recoveries from damaged strips. Warnings
// about the directory (unknown tags and the like) are harmless, but for
// one: strip byte counts that libtiff found wrong or missing and replaced
// with its own estimate. Those files are damaged, whatever the estimate
// makes of them.
struct diagnostics {
  bool reading_pixels = false;
  bool failed = false;
  bool out_of_memory = false;  // the first failure was an allocation
  std::string message;
  const status* read_error = nullptr;  // the file's reader's
};

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<source_file*>(handle);
  if (size < 0) return -1;
  const std::uint64_t end = file->reader.size();
  if (file->pos >= end) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(end - file->pos, static_cast<std::uint64_t>(size));
  file->reader.seek(file->pos);
  // A failed read reads nothing (the reader keeps why). Not -1: libtiff
  // 4.5 adds what a read returns to what it has read of a strip, and on
  // -1 clears the rest of its buffer from one byte before it.
  if (!file->reader.read(std::span(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n))).is_ok()) {
    return 0;
  }
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<source_file*>(handle);
  constexpr auto failure = static_cast<toff_t>(-1);
  std::uint64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      file->pos = offset;
      return file->pos;
    case SEEK_CUR:
      base = file->pos;
      break;
    case SEEK_END:
      base = file->reader.size();
      break;
    default:
      return failure;
  }
  // Relative offsets may be negative, passed in two's complement.
  const auto delta = static_cast<std::int64_t>(offset);
  if (delta < 0) {
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    if (back > base) return failure;
    file->pos = base - back;
  } else {
    if (static_cast<std::uint64_t>(delta) > std::numeric_limits<std::uint64_t>::max() - base) return failure;
    file->pos = base + static_cast<std::uint64_t>(delta);
  }
  return file->pos;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<source_file*>(handle)->reader.size(); }

int map_proc(thandle_t, void**, toff_t*) { return 0; }

void unmap_proc(thandle_t, void*, toff_t) {}

// libtiff tells failed allocations only by their words: "Out of memory",
// "No space for ...", "Not enough memory", "Cannot allocate ...".
bool about_memory(const char* text) {
  const std::string_view t(text);
  return t.find("Out of memory") != std::string_view::npos || t.find("out of memory") != std::string_view::npos ||
         t.starts_with("No space for") || t.starts_with("Not enough memory") || t.starts_with("Cannot allocate");
}

void record(diagnostics& diag, const char* module, const char* text) {
  if (!diag.failed) {
    diag.message = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    diag.out_of_memory = about_memory(text);
  }
  diag.failed = true;
}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  record(*static_cast<diagnostics*>(user), module, text);
  return 1;  // handled: the process-wide handlers stay silent
}

int on_warning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto& diag = *static_cast<diagnostics*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  // "Bogus / Wrong "StripByteCounts" field, ignoring and calculating from
  // imagelength", "missing required "StripByteCounts" field, calculating
  // from imagelength".
  if (diag.reading_pixels || std::strstr(text, "calculating from imagelength") != nullptr) {
    record(diag, module, text);
  }
  return 1;
}

using tiff_ptr = c_handle<TIFF, TIFFClose>;
using options_ptr = c_handle<TIFFOpenOptions, TIFFOpenOptionsFree>;

// What libtiff's failure means: the source's own failure when a read of
// the file failed, else damage or memory running out as libtiff reported.
status corrupt_from(const diagnostics& diag, const char* fallback) {
  if (!diag.read_error->is_ok()) return *diag.read_error;
  if (diag.out_of_memory) return status::out_of_memory(diag.message);
  return status::corrupt(diag.message.empty() ? std::string(fallback) : diag.message);
}

// ---------------------------------------------------------------------------
// One directory (page): what it holds and how its pixel data is cut.

struct page_layout {
  image_shape shape;
  unsigned bits = 8;
  unsigned samples = 1;  // samples per pixel
  unsigned planes = 1;   // 1 when interleaved, `samples` when each has its own plane
  bool tiled = false;
  // A strip is a block as wide as the picture.
  std::uint32_t block_width = 0;
  std::uint32_t block_height = 0;
  std::size_t block_row_bytes = 0;  // one packed row of one plane of a block
  std::size_t block_bytes = 0;
  std::string details;  // what the samples do not say, empty when nothing
};

// Bytes of `pixels` packed samples of `per_pixel` samples of `bits` each, or
// nothing when that does not fit.
std::optional<std::size_t> packed_bytes(std::uint64_t pixels, unsigned per_pixel, unsigned bits) {
  const std::uint64_t total_bits = pixels * per_pixel * bits;  // < 2^32 * 2^16 * 2^5
  const std::uint64_t n = (total_bits + 7) / 8;
  if (n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::optional<std::size_t> checked_product(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) return std::nullopt;
  return a * b;
}

// Reads the colour map of a palette page as RGBA entries. libtiff keeps 16
// bits per channel; each becomes v / 257 rounded, the inverse of the usual
// v * 257 widening, so an 8-bit palette written to TIFF comes back exactly.
status read_palette(TIFF* tif, unsigned bits, std::vector<std::uint8_t>& palette) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr ||
      blue == nullptr) {
    return status::corrupt("palette picture without a colour map");
  }
  const auto narrow = [](std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); };
  const std::size_t entries = std::size_t{1} << bits;  // libtiff holds 2^bits entries
  palette.clear();
  palette.reserve(entries * 4);
  for (std::size_t i = 0; i < entries; ++i) {
    palette.insert(palette.end(), {narrow(red[i]), narrow(green[i]), narrow(blue[i]), 255});
  }
  return status::ok();
}

// Fills `page` from the current directory of `tif`, or says why it cannot
// be read. `index` numbers the page in file order (for the details).
status describe_page(TIFF* tif, std::size_t index, page_layout& page) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      width == 0 || height == 0) {
    return status::corrupt("picture without width or height");
  }
  std::uint16_t bits = 1, samples = 1, sample_format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE, photometric = 0, ink_set = INKSET_CMYK;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &ink_set);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return status::corrupt("no photometric");

  if (sample_format != SAMPLEFORMAT_UINT) return status::unsupported("samples that are not unsigned integers");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return status::unsupported("bits per sample other than 1, 2, 4, 8, 16");
  }
  if (compression == COMPRESSION_OJPEG || TIFFIsCODECConfigured(compression) != 1) {
    return status::unsupported("compression scheme " + std::to_string(compression));
  }
  if (compression == COMPRESSION_JPEG && bits != 8) return status::unsupported("JPEG with other than 8 bits");
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return status::corrupt("bad planar config");
  if (samples == 0 || extra_count > samples || (extra_count > 0 && extra_types == nullptr)) {
    return status::corrupt("bad sample count");
  }
  if (extra_count > 1) return status::unsupported("more than one extra sample");

  const unsigned colours = samples - extra_count;
  const bool alpha = extra_count == 1;
  page.details.clear();
  if (alpha && extra_types[0] == EXTRASAMPLE_ASSOCALPHA) page.details += " alpha=associated";
  // An unspecified extra sample travels as the alpha channel, marked so
  // that it never matches a picture with real alpha.
  if (alpha && extra_types[0] == EXTRASAMPLE_UNSPECIFIED) page.details += " extra=unspecified";
  if (alpha && extra_types[0] > EXTRASAMPLE_UNASSALPHA) return status::unsupported("unknown extra sample kind");

  image_shape& shape = page.shape;
  shape = image_shape{};
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      page.details += " photometric=min-is-white";
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      if (colours != 1) return status::unsupported("grey with more than one colour sample");
      shape.format = alpha ? pixel_format::grey_alpha : pixel_format::grey;
      break;
    case PHOTOMETRIC_RGB:
      if (colours != 3) return status::unsupported("RGB without three colour samples");
      shape.format = alpha ? pixel_format::rgba : pixel_format::rgb;
      break;
    case PHOTOMETRIC_PALETTE: {
      if (colours != 1 || alpha || bits > 8) return status::unsupported("palette layout");
      shape.format = pixel_format::palette;
      if (auto s = read_palette(tif, bits, shape.palette); !s.is_ok()) return s;
      break;
    }
    case PHOTOMETRIC_SEPARATED:
      if (ink_set != INKSET_CMYK || colours != 4 || alpha) return status::unsupported("inks other than CMYK");
      shape.format = pixel_format::cmyk;
      break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg turns JPEG-compressed YCbCr into RGB; raw YCbCr is not read.
      if (compression != COMPRESSION_JPEG || colours != 3 || alpha || planar != PLANARCONFIG_CONTIG) {
        return status::unsupported("YCbCr other than JPEG");
      }
      if (TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
        return status::corrupt("cannot convert JPEG YCbCr to RGB");
      }
      shape.format = pixel_format::rgb;
      break;
    default:
      return status::unsupported("photometric interpretation " + std::to_string(photometric));
  }
  shape.width = width;
  shape.height = height;
  shape.bit_depth = static_cast<std::uint8_t>(bits);
  if (!page.details.empty()) page.details = "tiff page " + std::to_string(index) + ":" + page.details;

  page.bits = bits;
  page.samples = samples;
  page.planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  page.tiled = TIFFIsTiled(tif) != 0;
  if (page.tiled) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.block_width) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.block_height) != 1 || page.block_width == 0 ||
        page.block_height == 0) {
      return status::corrupt("bad tile size");
    }
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0) return status::corrupt("zero rows per strip");
    page.block_width = width;
    page.block_height = std::min(rows_per_strip, height);
  }
  const auto row_bytes = packed_bytes(page.block_width, samples / page.planes, bits);
  const auto block_bytes = row_bytes ? checked_product(*row_bytes, page.block_height) : std::nullopt;
  if (!block_bytes || *row_bytes == 0) return status::corrupt("block size overflows");
  page.block_row_bytes = *row_bytes;
  page.block_bytes = *block_bytes;

  // Cross-check libtiff's own view of the layout, so that a block read
  // never writes beyond the buffers sized above.
  const std::uint64_t across = (std::uint64_t{width} + page.block_width - 1) / page.block_width;
  const std::uint64_t down = (std::uint64_t{height} + page.block_height - 1) / page.block_height;
  if (page.tiled) {
    if (TIFFTileRowSize64(tif) != page.block_row_bytes || TIFFTileSize64(tif) != page.block_bytes ||
        TIFFNumberOfTiles(tif) != across * down * page.planes) {
      return status::corrupt("inconsistent tile layout");
    }
  } else if (TIFFScanlineSize64(tif) != page.block_row_bytes || TIFFNumberOfStrips(tif) != down * page.planes) {
    return status::corrupt("inconsistent strip layout");
  }
  return status::ok();
}

// ---------------------------------------------------------------------------
// Pixel data.

// Spreads `count` pixels of `per_pixel` packed samples of `bits` each from
// `src` to one byte per sample (two, most significant first, for 16-bit
// samples, which libtiff hands over in host order). The samples of pixel i
// start at dst + i * dst_stride.
void unpack(const std::uint8_t* src, std::size_t count, unsigned per_pixel, unsigned bits, std::uint8_t* dst,
            std::size_t dst_stride) {
  const std::size_t n = count * per_pixel;
  if (bits == 8) {
    if (dst_stride == per_pixel) {
      std::memcpy(dst, src, n);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * dst_stride, src + i * per_pixel, per_pixel);
  } else if (bits == 16) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t* out = dst + i * dst_stride;
      for (std::size_t k = 0; k < per_pixel; ++k) {
        std::uint16_t v;
        std::memcpy(&v, src + (i * per_pixel + k) * 2, 2);
        out[2 * k] = static_cast<std::uint8_t>(v >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(v & 0xff);
      }
    }
  } else {
    const unsigned mask = (1u << bits) - 1;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t* out = dst + i * dst_stride;
      for (unsigned k = 0; k < per_pixel; ++k) {
        const std::size_t bit = (i * per_pixel + k) * bits;
        out[k] = static_cast<std::uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & mask);
      }
    }
  }
}

// Whether a buffer of `bytes` for decoded pixel data is believable for a
// file of `file_size` bytes: anything up to a fixed allowance, beyond it no
// more than the best compression ratios seen in practice. This keeps a
// small hostile file from claiming gigabyte strips or tiles.
bool plausible_buffer(std::size_t bytes, std::size_t file_size) {
  constexpr std::size_t allowance = std::size_t{64} << 20;
  constexpr std::size_t expansion = 1100;
  return bytes <= allowance || bytes / expansion <= file_size;
}

// Reads an interleaved stripped page row by row: libtiff decodes strips
// progressively, so only one row is ever held.
status read_scanlines(TIFF* tif, const page_layout& page, diagnostics& diag, frame_sink& sink) {
  const image_shape& shape = page.shape;
  std::vector<std::uint8_t> packed(page.block_row_bytes);
  std::vector<std::uint8_t> row(*row_size(shape));
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    if (TIFFReadScanline(tif, packed.data(), y, 0) != 1 || diag.failed) return corrupt_from(diag, "short strip");
    unpack(packed.data(), shape.width, page.samples, page.bits, row.data(), row.size() / shape.width);
    sink.put_row(row);
    if (sink.has_enough()) return status::ok();
  }
  return status::ok();
}

// Reads a stripped page with one plane per sample strip by strip (every
// plane of a strip at once) and delivers its rows.
status read_plane_strips(TIFF* tif, const page_layout& page, std::size_t file_size, diagnostics& diag,
                         frame_sink& sink) {
  const image_shape& shape = page.shape;
  const std::size_t sample_bytes = page.bits > 8 ? 2 : 1;
  const auto buffer_bytes = checked_product(page.block_bytes, page.planes);
  if (!buffer_bytes || !plausible_buffer(*buffer_bytes, file_size)) {
    return status::unsupported("strips far larger than the file");
  }
  std::vector<std::uint8_t> strips(*buffer_bytes);
  std::vector<std::uint8_t> row(*row_size(shape));
  const std::uint32_t strips_per_plane = (shape.height + page.block_height - 1) / page.block_height;

  for (std::uint32_t strip = 0; strip < strips_per_plane; ++strip) {
    const std::uint32_t rows = std::min(page.block_height, shape.height - strip * page.block_height);
    const std::size_t expected = page.block_row_bytes * rows;
    for (unsigned plane = 0; plane < page.planes; ++plane) {
      const tmsize_t got =
          TIFFReadEncodedStrip(tif, plane * strips_per_plane + strip, strips.data() + plane * page.block_bytes,
                               static_cast<tmsize_t>(expected));
      if (got < 0 || static_cast<std::size_t>(got) != expected || diag.failed) {
        return corrupt_from(diag, "short strip");
      }
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (unsigned plane = 0; plane < page.planes; ++plane) {
        const std::uint8_t* src = strips.data() + plane * page.block_bytes + r * page.block_row_bytes;
        unpack(src, shape.width, 1, page.bits, row.data() + plane * sample_bytes, page.samples * sample_bytes);
      }
      sink.put_row(row);
      if (sink.has_enough()) return status::ok();
    }
  }
  return status::ok();
}

// Reads a tiled page one row of tiles at a time into a band as tall as a
// tile and delivers the band's rows.
status read_tiles(TIFF* tif, const page_layout& page, std::size_t file_size, diagnostics& diag, frame_sink& sink) {
  const image_shape& shape = page.shape;
  const std::size_t out_row = *row_size(shape);
  const std::size_t sample_bytes = page.bits > 8 ? 2 : 1;
  const std::size_t pixel_bytes = page.samples * sample_bytes;
  const unsigned per_pixel = page.samples / page.planes;
  const auto band_bytes = checked_product(out_row, std::min(page.block_height, shape.height));
  if (!band_bytes || !plausible_buffer(page.block_bytes, file_size) || !plausible_buffer(*band_bytes, file_size)) {
    return status::unsupported("tiles far larger than the file");
  }
  std::vector<std::uint8_t> tile(page.block_bytes);
  std::vector<std::uint8_t> band(*band_bytes);

  for (std::uint32_t y = 0; y < shape.height; y += std::min(page.block_height, shape.height - y)) {
    const std::uint32_t rows = std::min(page.block_height, shape.height - y);
    for (std::uint32_t x = 0; x < shape.width; x += std::min(page.block_width, shape.width - x)) {
      const std::uint32_t columns = std::min(page.block_width, shape.width - x);
      for (unsigned plane = 0; plane < page.planes; ++plane) {
        const ttile_t index = TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane));
        const tmsize_t got = TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(page.block_bytes));
        if (got < 0 || static_cast<std::size_t>(got) != page.block_bytes || diag.failed) {
          return corrupt_from(diag, "short tile");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          unpack(tile.data() + r * page.block_row_bytes, columns, per_pixel, page.bits,
                 band.data() + r * out_row + x * pixel_bytes + plane * sample_bytes, pixel_bytes);
        }
      }
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      sink.put_row(std::span(band).subspan(r * out_row, out_row));
      if (sink.has_enough()) return status::ok();
    }
  }
  return status::ok();
}

// Delivers the pixel data of the current page: all of it, or up to the row
// after which the sink has enough (then ok at once).
status read_pixels(TIFF* tif, const page_layout& page, std::size_t file_size, diagnostics& diag, frame_sink& sink) {
  if (page.tiled) return read_tiles(tif, page, file_size, diag, sink);
  if (page.planes == 1) return read_scanlines(tif, page, diag, sink);
  return read_plane_strips(tif, page, file_size, diag, sink);
}

// ---------------------------------------------------------------------------
// Where the pixel data lie.

// Whether every strip or tile of the current directory lies within the
// file's `size` bytes: corrupt for the first that does not, as reading it
// would find. Only the directory's tables are looked at.
status blocks_within(TIFF* tif, std::uint64_t size) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  if (TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
      TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
      counts == nullptr) {
    return status::corrupt(tiled ? "no tile offsets" : "no strip offsets");
  }
  // As many entries as libtiff holds for the directory.
  const std::uint64_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    if (counts[i] > size || offsets[i] > size - counts[i]) {
      return status::corrupt(tiled ? "tile past the end of the file" : "strip past the end of the file");
    }
  }
  return status::ok();
}

// For a decode that stopped once the sink had enough: what reading on
// would have found of a file cut short in its current page. Every strip or
// tile of that page lies within the file; the pixel data themselves are not
// read, so damage within them goes unseen. Later pages are not looked at:
// the whole decode reads their directories only while the decoding budget
// lasts (past it the rest of the file counts as bytes), so a check of them
// could refuse a file that the whole decode takes.
status check_extent(TIFF* tif, std::uint64_t size, diagnostics& diag) {
  if (status s = blocks_within(tif, size); !s.is_ok()) return s;
  if (diag.failed) return corrupt_from(diag, "bad directory");
  return status::ok();
}

}  // namespace

status decode_tiff(std::span<const std::uint8_t> data, frame_sink& sink) {
  const memory_source source(data);
  return decode_tiff_streaming(source, sink);
}

status decode_tiff_streaming(const byte_source& source, frame_sink& sink) {
  source_file file(source);
  const std::uint64_t size = source.size();
  // For the checks of buffer sizes against the file's: no file is larger.
  const auto file_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX));
  diagnostics diag;
  diag.read_error = &file.reader.error();
  const options_ptr options(TIFFOpenOptionsAlloc());
  if (!options) return status::out_of_memory("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &diag);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &diag);
  // libtiff's own tables (strip offsets and the like) never need more than
  // a fixed allowance beyond the file's size.
  constexpr tmsize_t allowance = tmsize_t{256} << 20;
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), allowance + static_cast<tmsize_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 40)));

  const tiff_ptr tif(TIFFClientOpenExt("memory", "rm", &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                       map_proc, unmap_proc, options.get()));
  if (!tif || diag.failed) return corrupt_from(diag, "cannot open");

  for (std::size_t index = 0;; ++index) {
    page_layout page;
    if (auto s = describe_page(tif.get(), index, page); !s.is_ok()) return s;
    if (diag.failed) return corrupt_from(diag, "bad directory");
    if (index > 0 && !sink.wants_pixels(page.shape)) {
      // libtiff hands out a page's strips but not everything that says how
      // to read them, so the pages left are compared as the file's bytes.
      if (status s = add_detail_from(source, 0, size, sink); !s.is_ok()) return s;
      break;
    }
    if (auto s = sink.begin_frame(page.shape); !s.is_ok()) return s;
    if (!page.details.empty()) {
      sink.add_detail(std::span(reinterpret_cast<const std::uint8_t*>(page.details.data()), page.details.size()));
    }
    diag.reading_pixels = true;
    status read = read_pixels(tif.get(), page, file_size, diag, sink);
    diag.reading_pixels = false;
    if (!read.is_ok()) return read;
    // No later page is decoded; a file cut short is still damaged.
    if (sink.has_enough()) return check_extent(tif.get(), size, diag);
    if (TIFFLastDirectory(tif.get()) != 0) break;
    if (TIFFReadDirectory(tif.get()) != 1 || diag.failed) return corrupt_from(diag, "cannot read the next page");
  }
  return status::ok();
}

}  // namespace veskador
