// SPDX-License-Identifier: MIT
// JPEG through libjpeg-turbo's libjpeg API, with its standard settings
// (accurate integer IDCT, fancy upsampling), so that a lossless export made
// by mainstream tools from the same file decodes to the same samples.
//
// One decoder for both kinds of input, a file in memory and a byte_source,
// which libjpeg is handed in the same pieces (jpeg_input below); everything
// else is the same code, so both give the same frames, rows, details and
// status for the same bytes.
//
// libjpeg reports errors by calling error_exit, which must not return; we
// longjmp back into the stage that was running (create, read_header,
// read_rows). Everything that needs destruction is created before setjmp
// or owned by the jpeg object itself, and nothing with a destructor lives
// in the frames that the longjmp leaves (the input's callbacks included).
//
// libjpeg stops reading right after the end-of-image marker that ends the
// first picture's last scan. Whatever follows it (a motion photo's video,
// an HDR gain map, a multi-picture file's further images, padding) goes to
// the sink as bytes after the end (after_picture.hpp), as it is: zero
// padding too, since a copy without it may have lost no picture but is no
// longer the same file, and keeping both costs nothing. Markers that
// libjpeg skips (APPn other than JFIF and Adobe, comments) are passed over
// without being read.
#include "key/formats/decoders.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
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

// What libjpeg reads, a piece at a time as it asks for more: each piece
// twice the size of the last, from first_piece up to max_piece, so that a
// decoder stopped after the first rows has read little more than it used.
// A file in memory is handed over in place, piece by piece; a byte_source
// is read a piece at a time into `buffer`. Both in the same pieces: how
// far libjpeg's Huffman decoder reads ahead of the codes it has used
// depends on where its buffer ends (it takes a faster way while more than
// a few KiB are left), and that shows in damaged files, in the warnings
// about bytes left before a marker. The pieces alone make the two kinds
// of input give the same answers.
//
// The decompressor's client_data points to it. Its callbacks never leave
// by longjmp with an object of theirs alive: a failed read is kept in
// `error` (a failed allocation in `no_memory`) before they report it to
// libjpeg.
struct jpeg_input {
  static constexpr std::size_t first_piece = 512;
  // As large as buffered_reader's reads. The last few KiB of each piece
  // are decoded the slower way, but a whole 12 MP photo decoded no slower
  // in 64 KiB pieces than in 256 KiB or 1 MiB ones, nor than at once.
  static constexpr std::size_t max_piece = std::size_t{64} << 10;

  jpeg_source_mgr pub{};
  std::span<const std::uint8_t> memory;  // the whole file, when it is in memory
  const byte_source* source = nullptr;   // else where it is read from
  std::uint64_t size = 0;                // the file's bytes
  std::uint64_t end = 0;                 // offset after the bytes handed to libjpeg
  std::vector<std::uint8_t> buffer;      // a piece read from `source`
  std::size_t next_piece = first_piece;
  status error;            // why a read failed; ok while none did
  bool no_memory = false;  // a read failed for want of memory

  jpeg_input(const jpeg_input&) = delete;
  jpeg_input& operator=(const jpeg_input&) = delete;

  explicit jpeg_input(std::span<const std::uint8_t> data) : memory(data), size(data.size()) { set_callbacks(); }

  // The buffer is allocated here, before libjpeg starts.
  explicit jpeg_input(const byte_source& from) : source(&from), size(from.size()) {
    set_callbacks();
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_piece)));
  }

  // The offset of the next byte libjpeg takes (not meaningful once it has
  // been handed the fake end marker, which comes with a warning).
  std::uint64_t position() const { return end - pub.bytes_in_buffer; }

  // Hands libjpeg the next piece of the file; false at its end or when the
  // read fails (then `error` or `no_memory` says why).
  bool read_on() noexcept {
    if (!error.is_ok() || no_memory || end >= size) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(next_piece, size - end));
    if (source == nullptr) {
      pub.next_input_byte = memory.data() + end;
    } else {
      try {
        if (status s = source->read_at(end, std::span(buffer).first(n)); !s.is_ok()) {
          error = std::move(s);
          return false;
        }
      } catch (const std::bad_alloc&) {
        no_memory = true;
        return false;
      }
      pub.next_input_byte = buffer.data();
    }
    pub.bytes_in_buffer = n;
    end += n;
    next_piece = std::min(2 * next_piece, max_piece);
    return true;
  }

  // Passes over `count` bytes after the piece without reading them;
  // false (nothing done) when fewer are left in the file.
  bool pass_over(std::uint64_t count) {
    if (count > size - end) return false;
    end += count;
    pub.bytes_in_buffer = 0;
    return true;
  }

 private:
  void set_callbacks() {
    pub.init_source = [](j_decompress_ptr) {};
    pub.fill_input_buffer = fill;
    pub.skip_input_data = skip;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = [](j_decompress_ptr) {};
  }

  // The next piece; at the end of the data, as libjpeg's own sources do,
  // a warning (the file is cut short) and a fake end marker to finish on.
  static boolean fill(j_decompress_ptr cinfo) {
    auto* in = static_cast<jpeg_input*>(cinfo->client_data);
    if (in->read_on()) return TRUE;
    if (in->no_memory || !in->error.is_ok()) ERREXIT(cinfo, JERR_FILE_READ);
    static const JOCTET fake_end[] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    in->pub.next_input_byte = fake_end;
    in->pub.bytes_in_buffer = sizeof fake_end;
    return TRUE;
  }

  // A marker's body that libjpeg has no use for. Past the end of the data
  // it fills on, fake end markers and all, as libjpeg's memory source does.
  static void skip(j_decompress_ptr cinfo, long num_bytes) {
    if (num_bytes <= 0) return;
    auto* in = static_cast<jpeg_input*>(cinfo->client_data);
    auto count = static_cast<std::size_t>(num_bytes);
    if (count > in->pub.bytes_in_buffer && in->pass_over(count - in->pub.bytes_in_buffer)) return;
    while (count > in->pub.bytes_in_buffer) {
      count -= in->pub.bytes_in_buffer;
      fill(cinfo);
    }
    in->pub.next_input_byte += count;
    in->pub.bytes_in_buffer -= count;
  }
};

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

// Destroys the decompressor however decode is left.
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
outcome read_header(decompressor& d, error_manager& err, jpeg_input& in, image_shape& shape) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(err.escape)) return outcome::damaged;
  // An empty file is an error to libjpeg's own sources too.
  if (in.size == 0) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
  cinfo.client_data = &in;
  cinfo.src = &in.pub;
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

// The decoder over either kind of input; a failed read of the input is
// its answer, whatever libjpeg made of it.
status decode(jpeg_input& in, frame_sink& sink) {
  const auto failed = [&](outcome o, const error_manager& err) {
    if (in.no_memory) return status::out_of_memory("JPEG: out of memory");
    return in.error.is_ok() ? to_status(o, err) : in.error;
  };
  error_manager err;
  decompressor d;
  d.cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  if (outcome o = create(d, err); o != outcome::ok) return failed(o, err);
  progress_guard guard;
  d.cinfo.progress = &guard.pub;
  image_shape shape;
  if (outcome o = read_header(d, err, in, shape); o != outcome::ok) return failed(o, err);
  if (status s = sink.begin_frame(shape); !s.is_ok()) return s;
  // A progressive (multi-scan) file keeps every coefficient of the picture.
  std::optional<memory_reservation> reserved;
  if (d.cinfo.progressive_mode) reserved.emplace(coefficient_bytes(d.cinfo));
  std::vector<std::uint8_t> row(*row_size(shape));  // at most 65500 x 4 bytes
  if (outcome o = read_rows(d, err, sink, row); o != outcome::ok) return failed(o, err);
  if (sink.has_enough()) return status::ok();
  // libjpeg has taken the bytes up to its end marker and no more.
  const std::uint64_t end = in.position();
  if (end > in.size) return status::corrupt("JPEG: read past its data");
  if (in.source != nullptr) return add_bytes_after_end_from(*in.source, end, sink);
  add_bytes_after_end(in.memory.subspan(static_cast<std::size_t>(end)), sink);
  return status::ok();
}

}  // namespace

status decode_jpeg(std::span<const std::uint8_t> data, frame_sink& sink) {
  jpeg_input in(data);
  return decode(in, sink);
}

status decode_jpeg_streaming(const byte_source& source, frame_sink& sink) {
  jpeg_input in(source);
  return decode(in, sink);
}

}  // namespace veskador
