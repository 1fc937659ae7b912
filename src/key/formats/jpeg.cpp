// SPDX-License-Identifier: MIT
// JPEG through libjpeg-turbo's libjpeg API, with its standard settings
// (accurate integer IDCT, fancy upsampling), so that a lossless export made
// by mainstream tools from the same file decodes to the same samples.
//
// libjpeg reports errors by calling error_exit, which must not return; we
// longjmp back into decode_jpeg. Everything that needs destruction is
// created before setjmp or owned by the jpeg object itself, and nothing
// with a destructor lives in the frames that the longjmp leaves.
//
// libjpeg stops reading right after the end-of-image marker that ends the
// first picture's last scan. Whatever follows it (a motion photo's video,
// an HDR gain map, a multi-picture file's further images, padding) goes to
// the sink as bytes after the end (after_picture.hpp), as it is: zero
// padding too, since a copy without it may have lost no picture but is no
// longer the same file, and keeping both costs nothing.
#include "key/formats/decoders.hpp"

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "key/formats/after_picture.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

struct error_manager {
  jpeg_error_mgr pub;
  std::jmp_buf escape;
  bool warned = false;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<error_manager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->escape, 1);
}

// Level -1 is a warning about damaged data ("premature end of data",
// "corrupt JPEG data: extraneous bytes"); higher levels are trace output.
void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<error_manager*>(cinfo->err);
  if (level < 0 && !err->warned) {
    err->warned = true;
    (*cinfo->err->format_message)(cinfo, err->message);
  }
}

// A progressive file can hold thousands of tiny scans, each of which makes
// the library pass over the whole coefficient buffer: refuse such files
// rather than spend minutes on them.
constexpr int max_scans = 1000;

struct progress_guard {
  jpeg_progress_mgr pub{};
  progress_guard() { pub.progress_monitor = check; }
  static void check(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
      auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
      if (d->input_scan_number > max_scans) {
        auto* err = reinterpret_cast<error_manager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", max_scans);
        std::longjmp(err->escape, 1);
      }
    }
  }
};

// Destroys the decompressor however decode_jpeg is left.
struct decompressor {
  jpeg_decompress_struct cinfo{};
  ~decompressor() { jpeg_destroy_decompress(&cinfo); }
};

bool shape_for(const jpeg_decompress_struct& cinfo, image_shape& shape) {
  shape.width = cinfo.output_width;
  shape.height = cinfo.output_height;
  shape.bit_depth = 8;
  switch (cinfo.out_color_space) {
    case JCS_GRAYSCALE:
      shape.format = pixel_format::grey;
      return cinfo.output_components == 1;
    case JCS_RGB:
      shape.format = pixel_format::rgb;
      return cinfo.output_components == 3;
    case JCS_CMYK:
      shape.format = pixel_format::cmyk;
      return cinfo.output_components == 4;
    default:
      return false;
  }
}

// Bytes of the coefficient buffer that a multi-scan file needs: 64 16-bit
// coefficients per block of every component, rows of blocks rounded up to
// the component's sampling factors.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t total = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const auto round_up = [](std::uint64_t n, int m) { return m > 0 ? (n + m - 1) / m * m : n; };
    total += round_up(c.width_in_blocks, c.h_samp_factor) * round_up(c.height_in_blocks, c.v_samp_factor) * DCTSIZE2 *
             sizeof(JCOEF);
  }
  return total;
}

// How a stage ended. The caller turns it into a status, so that the
// functions that setjmp returns to hold no object with a destructor.
enum class outcome { ok, damaged, warned, unsupported_colour, short_read };

// Stage zero: the decompressor itself, whose memory manager fails the way
// damage does when its first allocation does.
outcome create(decompressor& d, error_manager& err) {
  if (setjmp(err.escape)) return outcome::damaged;
  jpeg_create_decompress(&d.cinfo);
  return outcome::ok;
}

// Stage one: the header, up to the output size and colour space.
outcome read_header(decompressor& d, error_manager& err, std::span<const std::uint8_t> data, image_shape& shape) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(err.escape)) return outcome::damaged;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return outcome::damaged;
  // The library's defaults are what we want: JDCT_ISLOW, fancy upsampling,
  // YCbCr delivered as RGB, Adobe CMYK/YCCK as CMYK as stored.
  jpeg_calc_output_dimensions(&cinfo);
  return shape_for(cinfo, shape) ? outcome::ok : outcome::unsupported_colour;
}

// Stage two, once the sink has accepted the frame: the rows, each handed
// over as soon as it is decoded. `row` holds one row. Once the sink has
// enough, decoding is abandoned (jpeg_abort_decompress) and the outcome is
// ok, without the end of the data being read or checked.
outcome read_rows(decompressor& d, error_manager& err, frame_sink& sink, std::vector<std::uint8_t>& row) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(err.escape)) return outcome::damaged;
  jpeg_start_decompress(&cinfo);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return outcome::short_read;
    if (err.warned) return outcome::warned;
    sink.put_row(row);
    if (sink.has_enough()) {
      jpeg_abort_decompress(&cinfo);
      return outcome::ok;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return err.warned ? outcome::warned : outcome::ok;
}

status to_status(outcome o, const error_manager& err) {
  switch (o) {
    case outcome::ok:
      return status::ok();
    case outcome::damaged:
      // The memory manager's failed allocations end decoding the way damage does.
      if (err.pub.msg_code == JERR_OUT_OF_MEMORY) return status::out_of_memory(std::string("JPEG: ") + err.message);
      return status::corrupt(std::string("JPEG: ") + err.message);
    case outcome::warned:
      return status::corrupt(std::string("JPEG: ") + err.message);
    case outcome::unsupported_colour:
      return status::unsupported("JPEG colour space");
    case outcome::short_read:
      break;
  }
  return status::corrupt("JPEG: short read");
}

}  // namespace

status decode_jpeg(std::span<const std::uint8_t> data, frame_sink& sink) {
  error_manager err;
  decompressor d;
  d.cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  if (outcome o = create(d, err); o != outcome::ok) return to_status(o, err);
  progress_guard guard;
  d.cinfo.progress = &guard.pub;
  image_shape shape;
  if (outcome o = read_header(d, err, data, shape); o != outcome::ok) return to_status(o, err);
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
  // A progressive (multi-scan) file keeps every coefficient of the picture.
  std::optional<memory_reservation> reserved;
  if (d.cinfo.progressive_mode) reserved.emplace(coefficient_bytes(d.cinfo));
  std::vector<std::uint8_t> row(*row_size(shape));  // at most 65500 x 4 bytes
  if (outcome o = read_rows(d, err, sink, row); o != outcome::ok) return to_status(o, err);
  if (sink.has_enough()) return status::ok();
  // The source manager holds what libjpeg has not read.
  const std::size_t left = d.cinfo.src->bytes_in_buffer;
  if (left > data.size()) return status::corrupt("JPEG: read past its data");
  add_bytes_after_end(data.last(left), sink);
  return status::ok();
}

}  // namespace veskador
