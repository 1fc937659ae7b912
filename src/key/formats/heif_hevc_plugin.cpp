// SPDX-License-Identifier: MIT
// The HEVC decoder that libheif is given in place of its own. It feeds
// libde265 exactly as libheif's own decoder does (NAL units with 4-byte
// lengths, the parameter sets first; the same in libheif 1.15 and 1.23) and
// turns the picture into the same planes and colour description, so that a
// clean stream decodes to the same samples as before; what differs is what
// counts as a success.
//
// libheif's plugin interface grew between releases. 1.15 (Debian 12) calls
// a version 3 plugin's push_data and decode_image. Version 5 (libheif 1.21)
// added new_decoder2, push_data2, flush_data and decode_next_image2, which
// libheif 1.23 (Debian 13) calls instead: it decodes with no plugin of an
// older version. From version 6 (1.22) the decoder's options carry
// libheif's security limits. The table below is the one of the libheif this
// is compiled against; the steps behind either set of entries are the same.
//
// libde265 is run without worker threads: each file is decoded on one of
// our own workers already, and with threads libde265 warns about every
// stream that was not coded for them, which would hide the warnings that
// matter among ones that do not.
//
// libde265 is the program's own build (scripts/build-libde265), which
// clears everything it allocates, and refuses a picture that its slices did
// not cover whole (scripts/libde265-patch): a damaged stream can end a slice
// early without a word, and the parts of the picture no slice reached would
// otherwise hold whatever the allocator handed out, which the loop filters
// then read and which would end up in the samples. What libde265 overlooks
// to carry on with it queues as warnings, and any warning makes the picture
// damaged here.
#include "key/formats/heif_hevc_plugin.hpp"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "support/c_handle.hpp"

#ifndef LIBDE265_CLEARS_ITS_MEMORY
#error "libde265 must be the build of scripts/build-libde265, which clears what it allocates"
#endif

namespace veskador {
namespace {

// The plugin interface's version that this libheif wants (see above).
#if LIBHEIF_HAVE_VERSION(1, 22, 0)
constexpr int plugin_api_version = 6;
#elif LIBHEIF_HAVE_VERSION(1, 21, 0)
constexpr int plugin_api_version = 5;
#else
constexpr int plugin_api_version = 3;
#endif

// libheif chooses the decoder that claims a format at the highest
// priority; its own libde265 decoder claims HEVC at 100.
constexpr int priority = 200;

// libde265's context is an untyped pointer, and serves as libheif's
// decoder handle as it is.
using context_ptr = c_handle<de265_decoder_context, de265_free_decoder>;

using image_ptr = c_handle<heif_image, heif_image_release>;
using nclx_ptr = c_handle<heif_color_profile_nclx, heif_nclx_color_profile_free>;

// The picture at the head of libde265's output queue, taken off the queue
// when done with.
class output_picture {
 public:
  explicit output_picture(de265_decoder_context* context)
      : context_(context), picture_(de265_get_next_picture(context)) {}
  ~output_picture() {
    if (picture_ != nullptr) de265_release_next_picture(context_);
  }
  output_picture(const output_picture&) = delete;
  output_picture& operator=(const output_picture&) = delete;

  const de265_image* get() const { return picture_; }

 private:
  de265_decoder_context* context_;
  const de265_image* picture_;
};

constexpr heif_error ok{heif_error_Ok, heif_suberror_Unspecified, "Success"};

heif_error damaged(const char* message) {
  return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

// A libde265 error or warning as a failed decode. Its texts are static.
heif_error from_de265(de265_error error) {
  if (error == DE265_ERROR_OUT_OF_MEMORY || error == DE265_WARNING_CANNOT_APPLY_SAO_OUT_OF_MEMORY) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, de265_get_error_text(error)};
  }
  if (error == DE265_ERROR_NOT_IMPLEMENTED_YET) {
    return {heif_error_Unsupported_feature, heif_suberror_Unsupported_codec, de265_get_error_text(error)};
  }
  return damaged(de265_get_error_text(error));
}

const char* plugin_name() { return "veskador's strict libde265 HEVC decoder"; }

// libde265 counts its users; libheif's own decoder is one more.
void init_plugin() { de265_init(); }
void deinit_plugin() { de265_free(); }

int does_support_format(heif_compression_format format) { return format == heif_compression_HEVC ? priority : 0; }

// `max_pixels`: the largest picture libheif allows for this decode, where
// it says (plugin version 6); libde265 1.1 and later then refuse a stream
// whose parameter sets declare a larger one, as libheif's own decoder has
// them do (libheif narrows it to the size the file gives, and a coding
// unit's margin).
heif_error new_decoder_unguarded(void** decoder, std::optional<std::uint64_t> max_pixels) {
  context_ptr context(de265_new_decoder());
  if (!context) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "libde265: out of memory"};
  // A picture that libde265 knows to be faulty is not output at all. Its
  // check of the decoded-picture hashes that some encoders add stays off:
  // it refuses clean files that x265 gave CRC hashes.
  de265_set_parameter_bool(context.get(), DE265_DECODER_PARAM_SUPPRESS_FAULTY_PICTURES, 1);
#if LIBDE265_NUMERIC_VERSION >= 0x01010000
  if (max_pixels) {
    de265_get_security_limits(context.get())->max_image_size_pixels =
        *max_pixels > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(*max_pixels);
  }
#else
  (void)max_pixels;
#endif
  *decoder = context.release();
  return ok;
}

void free_decoder(void* decoder) { const context_ptr adopted(decoder); }

// Always strict, whatever the caller asks for.
void set_strict_decoding(void*, int) {}

// `data` holds NAL units, each after its length in 4 bytes, big-endian.
// `user_data` comes back with the picture they decode to.
heif_error push_data_unguarded(void* decoder, const void* data, std::size_t size, std::uintptr_t user_data) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t at = 0; at < size;) {
    if (size - at < 4) return damaged("NAL unit length cut short");
    const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                 std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    at += 4;
    if (length > size - at || length > INT_MAX) return damaged("NAL unit longer than the data");
    const de265_error error =
        de265_push_NAL(decoder, bytes + at, static_cast<int>(length), 0, reinterpret_cast<void*>(user_data));
    if (error != DE265_OK) return from_de265(error);
    at += length;
  }
  return ok;
}

// The picture's planes as a heif_image, as libheif's own decoder makes it.
heif_error to_heif_image(const de265_image& picture, image_ptr& out) {
  heif_colorspace colorspace = heif_colorspace_YCbCr;
  heif_chroma chroma = heif_chroma_420;
  int planes = 3;
  switch (de265_get_chroma_format(&picture)) {
    case de265_chroma_mono:
      colorspace = heif_colorspace_monochrome;
      chroma = heif_chroma_monochrome;
      planes = 1;
      break;
    case de265_chroma_420:
      chroma = heif_chroma_420;
      break;
    case de265_chroma_422:
      chroma = heif_chroma_422;
      break;
    case de265_chroma_444:
      chroma = heif_chroma_444;
      break;
    default:
      return damaged("unknown chroma format");
  }
  heif_image* created = nullptr;
  const heif_error error = heif_image_create(de265_get_image_width(&picture, 0), de265_get_image_height(&picture, 0),
                                             colorspace, chroma, &created);
  image_ptr image(created);
  if (error.code != heif_error_Ok) return error;
  if (!image) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no image created"};

  const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  const int depth = de265_get_bits_per_pixel(&picture, 0);
  if (depth < 1 || depth > 16) return damaged("sample depth out of range");
  const std::size_t sample_bytes = depth > 8 ? 2 : 1;
  for (int c = 0; c < planes; ++c) {
    if (de265_get_bits_per_pixel(&picture, c) != depth) {
      return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
              "Channels with different number of bits per pixel are not supported"};
    }
    const int width = de265_get_image_width(&picture, c), height = de265_get_image_height(&picture, c);
    if (width <= 0 || height <= 0) return {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, ""};
    if (const heif_error added = heif_image_add_plane(image.get(), channels[c], width, height, depth);
        added.code != heif_error_Ok) {
      return added;
    }
    int from_stride = 0, to_stride = 0;
    const std::uint8_t* from = de265_get_image_plane(&picture, c, &from_stride);
    std::uint8_t* to = heif_image_get_plane(image.get(), channels[c], &to_stride);
    const std::size_t row = static_cast<std::size_t>(width) * sample_bytes;
    if (from == nullptr || to == nullptr || from_stride < 0 || to_stride < 0 ||
        static_cast<std::size_t>(from_stride) < row || static_cast<std::size_t>(to_stride) < row) {
      return damaged("no picture plane");
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
      std::memcpy(to + y * static_cast<std::size_t>(to_stride), from + y * static_cast<std::size_t>(from_stride), row);
    }
  }

  // The stream's own colour description, which libheif converts to RGB with
  // unless the file gives one; values unknown to libheif are damage.
  const nclx_ptr nclx(heif_nclx_color_profile_alloc());
  if (!nclx) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no colour profile"};
  for (const heif_error set : {
           heif_nclx_color_profile_set_color_primaries(
               nclx.get(), static_cast<std::uint16_t>(de265_get_image_colour_primaries(&picture))),
           heif_nclx_color_profile_set_transfer_characteristics(
               nclx.get(), static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(&picture))),
           heif_nclx_color_profile_set_matrix_coefficients(
               nclx.get(), static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(&picture))),
       }) {
    if (set.code != heif_error_Ok) return set;
  }
  nclx->full_range_flag = de265_get_image_full_range_flag(&picture) != 0;
  if (const heif_error set = heif_image_set_nclx_color_profile(image.get(), nclx.get()); set.code != heif_error_Ok) {
    return set;
  }
  out = std::move(image);
  return ok;
}

// Marks the end of the data pushed: what libde265 holds back is decoded too.
heif_error flush_data_unguarded(void* decoder) {
  if (const de265_error error = de265_flush_data(decoder); error != DE265_OK) return from_de265(error);
  return ok;
}

// Decodes everything pushed (and flushed) into the one picture it must
// hold; `user_data`, when not null, gets what was pushed with its data.
heif_error decode_flushed_unguarded(void* decoder, heif_image** out, std::uintptr_t* user_data) {
  *out = nullptr;
  image_ptr image;
  for (int more = 1; more != 0;) {
    more = 0;
    if (const de265_error error = de265_decode(decoder, &more); error != DE265_OK) return from_de265(error);
    const output_picture picture(decoder);
    if (picture.get() == nullptr) continue;
    // An image item is one coded picture.
    if (image) return damaged("more than one picture");
    if (const heif_error error = to_heif_image(*picture.get(), image); error.code != heif_error_Ok) return error;
    if (user_data != nullptr) *user_data = reinterpret_cast<std::uintptr_t>(de265_get_image_user_data(picture.get()));
  }
  // What libde265 overlooked to carry on is queued as warnings.
  if (const de265_error warning = de265_get_warning(decoder); warning != DE265_OK) return from_de265(warning);
  if (!image) return damaged("no picture decoded");
  *out = image.release();
  return ok;
}

// What libheif 1.15 calls: the data pushed, then the picture at once.
heif_error decode_image_unguarded(void* decoder, heif_image** out) {
  *out = nullptr;
  if (const heif_error error = flush_data_unguarded(decoder); error.code != heif_error_Ok) return error;
  return decode_flushed_unguarded(decoder, out, nullptr);
}

// libheif calls these through C frames: no exception may leave them, or
// libheif would skip freeing the decoder. libde265 is C++ inside and lets
// std::bad_alloc out when memory runs out.
template <class... Params, class... Args>
heif_error guarded(heif_error (*call)(Params...), Args... args) {
  try {
    return call(args...);
  } catch (const std::bad_alloc&) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "libde265: out of memory"};
  } catch (...) {
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "libde265: unexpected failure"};
  }
}

heif_error new_decoder(void** decoder) {
  return guarded(new_decoder_unguarded, decoder, std::optional<std::uint64_t>());
}
heif_error push_data(void* decoder, const void* data, std::size_t size) {
  return guarded(push_data_unguarded, decoder, data, size, std::uintptr_t{0});
}
heif_error decode_image(void* decoder, heif_image** out) { return guarded(decode_image_unguarded, decoder, out); }

#if LIBHEIF_HAVE_VERSION(1, 21, 0)
int does_support_format2(const heif_decoder_plugin_compressed_format_description* format) {
  return does_support_format(format->format);
}
// Threads and strictness asked for are not taken: see above.
heif_error new_decoder2(void** decoder, const heif_decoder_plugin_options* options) {
  std::optional<std::uint64_t> max_pixels;
#if LIBHEIF_HAVE_VERSION(1, 22, 0)
  const heif_security_limits* limits = options->limits != nullptr ? options->limits : heif_get_global_security_limits();
  max_pixels = limits->max_image_size_pixels;
#else
  (void)options;
#endif
  return guarded(new_decoder_unguarded, decoder, max_pixels);
}
heif_error push_data2(void* decoder, const void* data, std::size_t size, std::uintptr_t user_data) {
  return guarded(push_data_unguarded, decoder, data, size, user_data);
}
heif_error flush_data(void* decoder) { return guarded(flush_data_unguarded, decoder); }
// libheif has checked the picture's size against its limits already.
heif_error decode_next_image(void* decoder, heif_image** out, const heif_security_limits*) {
  return guarded(decode_flushed_unguarded, decoder, out, static_cast<std::uintptr_t*>(nullptr));
}
heif_error decode_next_image2(void* decoder, heif_image** out, std::uintptr_t* user_data, const heif_security_limits*) {
  return guarded(decode_flushed_unguarded, decoder, out, user_data);
}
#endif

constexpr heif_decoder_plugin plugin{
    .plugin_api_version = plugin_api_version,
    .get_plugin_name = plugin_name,
    .init_plugin = init_plugin,
    .deinit_plugin = deinit_plugin,
    .does_support_format = does_support_format,
    .new_decoder = new_decoder,
    .free_decoder = free_decoder,
    .push_data = push_data,
    .decode_image = decode_image,
    .set_strict_decoding = set_strict_decoding,
    .id_name = "veskador-libde265",
#if LIBHEIF_HAVE_VERSION(1, 21, 0)
    .decode_next_image = decode_next_image,
    .minimum_required_libheif_version = LIBHEIF_MAKE_VERSION(1, 21, 0),
    .does_support_format2 = does_support_format2,
    .new_decoder2 = new_decoder2,
    .push_data2 = push_data2,
    .flush_data = flush_data,
    .decode_next_image2 = decode_next_image2,
#endif
};

}  // namespace

const heif_decoder_plugin& strict_hevc_decoder() { return plugin; }

}  // namespace veskador
