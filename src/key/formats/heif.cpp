// SPDX-License-Identifier: MIT
// HEIF (HEIC) and AVIF through libheif, which hands HEVC to libde265 and
// AV1 to dav1d or libaom. The file is read from memory without a copy.
//
// The primary image is the first frame; the file's other top-level images
// (a burst, a collection) follow as later frames, so that two files that
// share only their primary image stay apart; once the sink wants no more
// pixels, the file's bytes stand for the images left. Each comes as libheif
// delivers it in RGB, interleaved, with its transformations (rotation,
// mirroring, cropping) applied, since in HEIF those are part of the image
// rather than a hint: RGB or RGBA (alpha when the image has an alpha
// plane), 8-bit samples as bytes, deeper ones as 16-bit big-endian holding
// their own values (0..1023 for 10 bits). Grey images come as RGB too
// (libheif's conversion repeats the grey value), since which images are
// grey is only known once decoded. Details: a sample depth other than 8 or
// 16 and premultiplied alpha, which change what the samples mean.
//
// libheif and the codecs try their best on damaged data and record what
// they overlooked as decoding warnings; decoding is strict and any error
// or warning is corrupt. HEVC goes through our own libheif decoder
// (heif_hevc_plugin.hpp), since libheif's drops libde265's warnings.
#include "key/formats/decoders.hpp"

#include <libheif/heif.h>

#include <string>
#include <vector>

#include "key/formats/heif_hevc_plugin.hpp"
#include "support/c_handle.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

using context_ptr = c_handle<heif_context, heif_context_free>;
using handle_ptr = c_handle<heif_image_handle, heif_image_handle_release>;
using image_ptr = c_handle<heif_image, heif_image_release>;
using options_ptr = c_handle<heif_decoding_options, heif_decoding_options_free>;

status from_heif(const heif_error& error, const char* what) {
  if (error.code == heif_error_Ok) return status::ok();
  const std::string message =
      std::string("HEIF ") + what + ": " + (error.message != nullptr ? error.message : "error") + " (" +
      std::to_string(static_cast<int>(error.code)) + "." + std::to_string(static_cast<int>(error.subcode)) + ")";
  switch (error.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return status::unsupported(message);
    case heif_error_Memory_allocation_error:
      // libheif reports its own limits on what a header may ask for (image
      // size, numbers of boxes and items) under this code too.
      if (error.subcode == heif_suberror_Security_limit_exceeded) return status::too_large(message);
      return status::out_of_memory(message);
    default:
      return status::corrupt(message);
  }
}

// libheif wants to be set up once before use (codec plugins).
bool library_ready() {
  static const bool ready = heif_init(nullptr).code == heif_error_Ok &&
                            heif_register_decoder_plugin(&strict_hevc_decoder()).code == heif_error_Ok;
  return ready;
}

// How one image of the file is delivered.
struct plan {
  image_shape shape;
  heif_chroma chroma = heif_chroma_interleaved_RGB;
  int depth = 8;  // the image's own sample depth
};

status plan_for(const heif_image_handle& handle, plan& out) {
  const int width = heif_image_handle_get_width(&handle);
  const int height = heif_image_handle_get_height(&handle);
  if (width <= 0 || height <= 0) return status::corrupt("HEIF: empty picture");
  out.depth = heif_image_handle_get_luma_bits_per_pixel(&handle);
  if (out.depth < 1 || out.depth > 16) {
    return status::unsupported("HEIF: " + std::to_string(out.depth) + "-bit samples");
  }
  const bool alpha = heif_image_handle_has_alpha_channel(&handle) != 0;
  const bool wide = out.depth > 8;
  out.shape.width = static_cast<std::uint32_t>(width);
  out.shape.height = static_cast<std::uint32_t>(height);
  out.shape.format = alpha ? pixel_format::rgba : pixel_format::rgb;
  out.shape.bit_depth = wide ? 16 : 8;
  if (wide) {
    out.chroma = alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE;
  } else {
    out.chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
  }
  if (!row_size(out.shape)) return status::too_large("HEIF: row size overflows");
  return status::ok();
}

// Announces, decodes and delivers one image; a later one only while the
// sink wants its pixels (`wanted` says whether it did).
status deliver_image(const heif_image_handle& handle, bool later, frame_sink& sink, bool& wanted) {
  plan p;
  if (status s = plan_for(handle, p); !s.is_ok()) return s;
  wanted = !later || sink.wants_pixels(p.shape);
  if (!wanted) return status::ok();
  if (status s = sink.begin_frame(p.shape); !s.is_ok()) return s;
  // libheif decodes into planes of the coded colour space, then converts
  // them into the interleaved frame: about two frames at once.
  const memory_reservation reserved(std::uint64_t{*row_size(p.shape)} * p.shape.height * 2);

  const options_ptr options(heif_decoding_options_alloc());
  if (!options) return status::out_of_memory("HEIF: out of memory");
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  options->strict_decoding = 1;
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(&handle, &decoded, heif_colorspace_RGB, p.chroma, options.get());
  const image_ptr image(decoded);
  if (status s = from_heif(error, "decoding"); !s.is_ok()) return s;
  if (!image) return status::corrupt("HEIF: no image decoded");
  heif_error warning{};
  if (heif_image_get_decoding_warnings(image.get(), 0, &warning, 1) > 0) {
    const status s = from_heif(warning, "decoding");
    return status::corrupt(s.is_ok() ? "HEIF: decoding warning" : s.message());
  }

  if (heif_image_get_width(image.get(), heif_channel_interleaved) != static_cast<int>(p.shape.width) ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != static_cast<int>(p.shape.height) ||
      heif_image_get_chroma_format(image.get()) != p.chroma) {
    return status::corrupt("HEIF: decoded image differs from its header");
  }
  if (p.depth > 8 && heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != p.depth) {
    return status::corrupt("HEIF: decoded depth differs from its header");
  }
  int stride = 0;
  const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const std::size_t row = *row_size(p.shape);
  if (pixels == nullptr || stride < 0 || static_cast<std::size_t>(stride) < row) {
    return status::corrupt("HEIF: no pixel plane");
  }
  for (std::uint32_t y = 0; y < p.shape.height; ++y) {
    sink.put_row(std::span<const std::uint8_t>(pixels + std::size_t{y} * static_cast<std::size_t>(stride), row));
  }

  if (p.depth != 8 && p.depth != 16) {
    const std::uint8_t detail[] = {'B', static_cast<std::uint8_t>(p.depth)};
    sink.add_detail(detail);
  }
  if (p.shape.format == pixel_format::rgba && heif_image_handle_is_premultiplied_alpha(&handle)) {
    const std::uint8_t detail[] = {'M'};
    sink.add_detail(detail);
  }
  return status::ok();
}

}  // namespace

status decode_heif(std::span<const std::uint8_t> data, frame_sink& sink) {
  if (!library_ready()) return status::unsupported("HEIF: libheif could not start");
  const context_ptr context(heif_context_alloc());
  if (!context) return status::out_of_memory("HEIF: out of memory");
  // The tiles of a grid image (a phone's photo is 48 tiles of 512x512)
  // are decoded on this worker's thread, one after another: the workers
  // already keep every processor busy, and libheif's own tile threads (4
  // by default) cost more than they gave. Measured on 4032x3024 grids on
  // two processors, under load: one file 1.65 s with the tiles on this
  // thread, 2.25 s with 4 tile threads, 2.49 s with 2; four files on two
  // workers 6.2 s against 8.6 s and 8.5 s, the processor time per file
  // 0.7 s against 1.0 s (a thread per tile, each with fresh memory).
  heif_context_set_max_decoding_threads(context.get(), 0);
  if (status s = from_heif(heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr),
                           "header");
      !s.is_ok()) {
    return s;
  }

  heif_item_id primary_id = 0;
  if (status s = from_heif(heif_context_get_primary_image_ID(context.get(), &primary_id), "primary image");
      !s.is_ok()) {
    return s;
  }
  const int count = heif_context_get_number_of_top_level_images(context.get());
  if (count < 1) return status::corrupt("HEIF: no image");
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  if (heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count) != count) {
    return status::corrupt("HEIF: image list");
  }
  // The primary image first, then the others in file order.
  std::vector<heif_item_id> order{primary_id};
  for (heif_item_id id : ids) {
    if (id != primary_id) order.push_back(id);
  }
  if (order.size() != ids.size()) return status::corrupt("HEIF: primary image is not a top-level image");

  for (std::size_t i = 0; i < order.size(); ++i) {
    heif_image_handle* raw = nullptr;
    const heif_error error = heif_context_get_image_handle(context.get(), order[i], &raw);
    const handle_ptr handle(raw);
    if (status s = from_heif(error, "image"); !s.is_ok()) return s;
    if (!handle) return status::corrupt("HEIF: no image handle");
    bool wanted = true;
    if (status s = deliver_image(*handle, i > 0, sink, wanted); !s.is_ok()) return s;
    if (!wanted) {
      // libheif does not hand out one image's coded data: the images left
      // are compared as the file's bytes.
      sink.add_detail(data);
      break;
    }
  }
  return status::ok();
}

}  // namespace veskador
