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
// What the file holds besides its images goes to the sink as well
// (after_picture.hpp): each delivered image's auxiliary images other than
// alpha (a depth map, an HDR gain map), as their coded data with that of
// the tiles or inputs they are made of, not decoded; then the top-level
// boxes other than the file type, the item metadata (which holds Exif and
// XMP as items and ICC profiles as properties) and the media data, such as
// a motion photo's video box; then the bytes after the last box. Where the
// item locations cannot be read here (data constructed from other items),
// the file's bytes stand in for an auxiliary image's data.
//
// libheif and the codecs try their best on damaged data and record what
// they overlooked as decoding warnings; decoding is strict and any error
// or warning is corrupt. HEVC goes through our own libheif decoder
// (heif_hevc_plugin.hpp), since libheif's drops libde265's warnings.
//
// libheif decodes an image whole before its first row is delivered, but
// from libheif 1.19 on a grid image (a phone's photo) a row of tiles at a
// time, so that a sink that has enough after the first rows costs one row
// of tiles. Once the sink has enough, a file cut short is still found by
// its top-level boxes' sizes.
#include "key/formats/decoders.hpp"

#include <libheif/heif.h>
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
#include <libheif/heif_properties.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "key/formats/after_picture.hpp"
#include "key/formats/heif_hevc_plugin.hpp"
#include "support/byte_order.hpp"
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

// Whether `image`, as libheif decoded it, is what the plan `p` says, at
// least `width` x `height` and at most `most_width` x `most_height`, with
// no decoding warning; its interleaved plane in `pixels` and `stride`.
status check_decoded(heif_image* image, const plan& p, std::uint32_t width, std::uint32_t height,
                     std::uint32_t most_width, std::uint32_t most_height, const std::uint8_t*& pixels,
                     std::size_t& stride) {
  if (image == nullptr) return status::corrupt("HEIF: no image decoded");
  heif_error warning{};
  if (heif_image_get_decoding_warnings(image, 0, &warning, 1) > 0) {
    const status s = from_heif(warning, "decoding");
    return status::corrupt(s.is_ok() ? "HEIF: decoding warning" : s.message());
  }
  const int got_width = heif_image_get_width(image, heif_channel_interleaved);
  const int got_height = heif_image_get_height(image, heif_channel_interleaved);
  if (got_width < 0 || got_height < 0 || static_cast<std::uint32_t>(got_width) < width ||
      static_cast<std::uint32_t>(got_width) > most_width || static_cast<std::uint32_t>(got_height) < height ||
      static_cast<std::uint32_t>(got_height) > most_height || heif_image_get_chroma_format(image) != p.chroma) {
    return status::corrupt("HEIF: decoded image differs from its header");
  }
  if (p.depth > 8 && heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != p.depth) {
    return status::corrupt("HEIF: decoded depth differs from its header");
  }
  int row_stride = 0;
  pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &row_stride);
  const std::size_t least = std::size_t{width} * (*row_size(p.shape) / p.shape.width);
  if (pixels == nullptr || row_stride < 0 || static_cast<std::size_t>(row_stride) < least) {
    return status::corrupt("HEIF: no pixel plane");
  }
  stride = static_cast<std::size_t>(row_stride);
  return status::ok();
}

// Decodes the image whole and delivers its rows, up to the row after which
// the sink has enough.
status deliver_whole(const heif_image_handle& handle, const plan& p, const heif_decoding_options& options,
                     frame_sink& sink) {
  // libheif decodes into planes of the coded colour space, then converts
  // them into the interleaved frame: about two frames at once.
  const memory_reservation reserved(std::uint64_t{*row_size(p.shape)} * p.shape.height * 2);
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(&handle, &decoded, heif_colorspace_RGB, p.chroma, &options);
  const image_ptr image(decoded);
  if (status s = from_heif(error, "decoding"); !s.is_ok()) return s;
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  if (status s =
          check_decoded(image.get(), p, p.shape.width, p.shape.height, p.shape.width, p.shape.height, pixels, stride);
      !s.is_ok()) {
    return s;
  }
  const std::size_t row = *row_size(p.shape);
  for (std::uint32_t y = 0; y < p.shape.height; ++y) {
    sink.put_row(std::span<const std::uint8_t>(pixels + std::size_t{y} * stride, row));
    if (sink.has_enough()) return status::ok();
  }
  return status::ok();
}

#if LIBHEIF_HAVE_VERSION(1, 19, 0)
// libheif decodes a grid image (a phone's photo is 48 tiles of 512x512)
// tile by tile, and a tile decoded on its own and turned into RGB holds the
// samples the whole image holds there (the grid test holds libheif to it),
// so a row of tiles at a time gives the whole decode's rows, and a sink
// that has enough after the first rows costs one row of tiles. Not where a
// rotation, mirroring or clean aperture applies, which move the tiles
// about: those grids are decoded whole.

// The tiling of `handle` when it is a grid of more than one tile that can
// be delivered a row of tiles at a time; nothing otherwise.
std::optional<heif_image_tiling> row_by_row_tiling(const heif_context& context, const heif_image_handle& handle,
                                                   const plan& p) {
  heif_item_id tile = 0;
  if (heif_image_handle_get_grid_image_tile_id(&handle, 0, 0, 0, &tile).code != heif_error_Ok) return std::nullopt;
  std::array<heif_property_id, 4> transformations{};
  if (heif_item_get_transformation_properties(&context, heif_image_handle_get_item_id(&handle), transformations.data(),
                                              static_cast<int>(transformations.size())) != 0) {
    return std::nullopt;
  }
  heif_image_tiling tiling{};
  tiling.version = 1;
  if (heif_image_handle_get_image_tiling(&handle, 0, &tiling).code != heif_error_Ok) return std::nullopt;
  if (tiling.image_width != p.shape.width || tiling.image_height != p.shape.height || tiling.tile_width == 0 ||
      tiling.tile_height == 0 || tiling.top_offset != 0 || tiling.left_offset != 0 ||
      tiling.number_of_extra_dimensions != 0 || std::uint64_t{tiling.num_columns} * tiling.tile_width < p.shape.width ||
      std::uint64_t{tiling.num_rows} * tiling.tile_height < p.shape.height || tiling.num_rows < 2) {
    return std::nullopt;
  }
  return tiling;
}

// Decodes the grid a row of tiles at a time into a band as tall as a tile
// and delivers the band's rows, up to the row after which the sink has
// enough.
status deliver_by_tiles(const heif_image_handle& handle, const heif_image_tiling& tiling, const plan& p,
                        const heif_decoding_options& options, frame_sink& sink) {
  const std::size_t row = *row_size(p.shape);
  const std::size_t pixel = row / p.shape.width;
  const std::uint32_t band_height = std::min(tiling.tile_height, p.shape.height);
  // The band, and libheif's planes and conversion of one tile.
  const std::uint64_t tile_bytes = std::uint64_t{tiling.tile_width} * tiling.tile_height * pixel;
  const memory_reservation reserved(std::uint64_t{row} * band_height + 2 * tile_bytes);
  std::vector<std::uint8_t> band(row * band_height);
  for (std::uint32_t ty = 0; std::uint64_t{ty} * tiling.tile_height < p.shape.height; ++ty) {
    const auto y = static_cast<std::uint32_t>(std::uint64_t{ty} * tiling.tile_height);
    const std::uint32_t rows = std::min(tiling.tile_height, p.shape.height - y);
    for (std::uint32_t tx = 0; std::uint64_t{tx} * tiling.tile_width < p.shape.width; ++tx) {
      const auto x = static_cast<std::uint32_t>(std::uint64_t{tx} * tiling.tile_width);
      const std::uint32_t columns = std::min(tiling.tile_width, p.shape.width - x);
      heif_image* decoded = nullptr;
      const heif_error error =
          heif_image_handle_decode_image_tile(&handle, &decoded, heif_colorspace_RGB, p.chroma, &options, tx, ty);
      const image_ptr tile(decoded);
      if (status s = from_heif(error, "decoding"); !s.is_ok()) return s;
      const std::uint8_t* pixels = nullptr;
      std::size_t stride = 0;
      if (status s = check_decoded(tile.get(), p, columns, rows, tiling.tile_width, tiling.tile_height, pixels, stride);
          !s.is_ok()) {
        return s;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(band.data() + r * row + x * pixel, pixels + r * stride, columns * pixel);
      }
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      sink.put_row(std::span<const std::uint8_t>(band).subspan(r * row, row));
      if (sink.has_enough()) return status::ok();
    }
  }
  return status::ok();
}
#endif

// Announces, decodes and delivers one image of `context`; a later one only
// while the sink wants its pixels (`wanted` says whether it did). Once the
// sink has enough, mid-image, it returns ok without the image's details;
// the caller then stops too.
status deliver_image(const heif_context& context, const heif_image_handle& handle, bool later, frame_sink& sink,
                     bool& wanted) {
  plan p;
  if (status s = plan_for(handle, p); !s.is_ok()) return s;
  wanted = !later || sink.wants_pixels(p.shape);
  if (!wanted) return status::ok();
  if (status s = sink.begin_frame(p.shape); !s.is_ok()) return s;

  const options_ptr options(heif_decoding_options_alloc());
  if (!options) return status::out_of_memory("HEIF: out of memory");
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  options->strict_decoding = 1;
  status rows = status::ok();
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
  if (const std::optional<heif_image_tiling> tiling = row_by_row_tiling(context, handle, p)) {
    rows = deliver_by_tiles(handle, *tiling, p, *options, sink);
  } else {
    rows = deliver_whole(handle, p, *options, sink);
  }
#else
  static_cast<void>(context);
  rows = deliver_whole(handle, p, *options, sink);
#endif
  if (!rows.is_ok() || sink.has_enough()) return rows;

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

// The item locations and derivations of a file's meta box, read just far
// enough to find an item's coded data (iloc, iref's dimg, idat).
class item_table {
 public:
  // Reads them from the top-level meta box of `file`; false when they are
  // missing or do not make sense.
  bool read(std::span<const std::uint8_t> file);

  // Appends the coded data of `id` and of the items it is derived from
  // (tiles, overlay inputs), depth first, to `out`; false when an item is
  // not located, or derived through more than max_derivation levels.
  bool gather(std::uint32_t id, std::vector<std::span<const std::uint8_t>>& out) const {
    std::set<std::uint32_t> seen;
    return gather(id, 0, seen, out);
  }

 private:
  // Far more than real files hold (a grid of tiles is one level; libheif
  // takes at most 20,000 items), and little enough that a hostile table
  // costs no more than a few megabytes and no deep recursion.
  static constexpr std::size_t max_items = 65536;
  static constexpr std::size_t max_extents = std::size_t{1} << 18;
  static constexpr std::size_t max_references = std::size_t{1} << 18;
  static constexpr int max_derivation = 8;

  bool gather(std::uint32_t id, int depth, std::set<std::uint32_t>& seen,
              std::vector<std::span<const std::uint8_t>>& out) const;
  bool read_iloc(std::span<const std::uint8_t> body, std::span<const std::uint8_t> idat);
  bool read_iref(std::span<const std::uint8_t> body);

  std::span<const std::uint8_t> file_;
  std::map<std::uint32_t, std::vector<std::span<const std::uint8_t>>> extents_;  // by item
  std::map<std::uint32_t, std::vector<std::uint32_t>> inputs_;                   // dimg: by derived item
};

// The boxes in `data`, children of one box; false when they do not fill it.
bool child_boxes(std::span<const std::uint8_t> data, std::vector<box>& out) {
  std::size_t at = 0;
  while (at < data.size()) {
    // No 64-bit sizes inside meta, nor a box that runs to the end (sizes 1
    // and 0).
    box b;
    if (data.size() - at < 8 || be32(data, at) < 8 || !box_at(data, at, b)) return false;
    out.push_back(b);
    at += b.whole.size();
  }
  return true;
}

// Reads big-endian numbers of 0, 2, 4 or 8 bytes from a box body, keeping
// track of whether it ran out.
class field_reader {
 public:
  explicit field_reader(std::span<const std::uint8_t> body) : body_(body) {}
  std::uint64_t take(std::size_t bytes) {
    if (bytes > body_.size() - at_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | body_[at_ + i];
    at_ += bytes;
    return value;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == body_.size(); }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool item_table::read(std::span<const std::uint8_t> file) {
  file_ = file;
  std::span<const std::uint8_t> meta;
  box top;
  for (std::size_t at = 0; file.size() - at >= 8; at += top.whole.size()) {
    if (!box_at(file, at, top)) return false;
    if (top.is("meta")) {
      if (top.body.size() < 4) return false;
      meta = top.body.subspan(4);  // after version and flags
      break;
    }
  }
  std::vector<box> children;
  if (meta.empty() || !child_boxes(meta, children)) return false;
  std::span<const std::uint8_t> idat, iloc, iref;
  for (const box& b : children) {
    if (b.is("idat")) idat = b.body;
    if (b.is("iloc")) iloc = b.body;
    if (b.is("iref")) iref = b.body;
  }
  return read_iloc(iloc, idat) && read_iref(iref);
}

bool item_table::read_iloc(std::span<const std::uint8_t> body, std::span<const std::uint8_t> idat) {
  field_reader r(body);
  const auto version = static_cast<unsigned>(r.take(1));
  r.take(3);  // flags
  if (version > 2) return false;
  const auto sizes = static_cast<unsigned>(r.take(2));
  const std::size_t offset_size = sizes >> 12, length_size = sizes >> 8 & 15, base_size = sizes >> 4 & 15;
  const std::size_t index_size = version > 0 ? sizes & 15 : 0;
  for (std::size_t n : {offset_size, length_size, base_size, index_size}) {
    if (n != 0 && n != 4 && n != 8) return false;
  }
  const std::uint64_t count = r.take(version < 2 ? 2 : 4);
  if (count > max_items) return false;
  std::size_t extents_total = 0;
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(r.take(version < 2 ? 2 : 4));
    const std::uint64_t method = version > 0 ? r.take(2) & 15 : 0;
    r.take(2);  // data reference: this file
    const std::uint64_t base = r.take(base_size);
    const std::uint64_t extents = r.take(2);
    if (method > 1) return false;  // made of other items' data
    extents_total += static_cast<std::size_t>(extents);
    if (extents_total > max_extents) return false;
    std::vector<std::span<const std::uint8_t>>& item = extents_[id];
    if (!item.empty()) return false;  // located twice
    const std::span<const std::uint8_t> from = method == 0 ? file_ : idat;
    for (std::uint64_t e = 0; e < extents && r.ok(); ++e) {
      r.take(index_size);
      const std::uint64_t offset = r.take(offset_size);
      std::uint64_t length = r.take(length_size);
      if (!r.ok() || offset > UINT64_MAX - base || base + offset > from.size()) return false;
      const std::uint64_t start = base + offset;
      if (length == 0) length = from.size() - start;  // the rest of the data
      if (length > from.size() - start) return false;
      item.push_back(from.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    }
  }
  return r.ok();
}

bool item_table::read_iref(std::span<const std::uint8_t> body) {
  if (body.empty()) return true;  // no derived images
  if (body.size() < 4 || body[0] > 1) return false;
  const std::size_t id_size = body[0] == 0 ? 2 : 4;
  std::vector<box> references;
  if (!child_boxes(body.subspan(4), references)) return false;
  std::size_t total = 0;
  for (const box& b : references) {
    if (!b.is("dimg")) continue;
    field_reader r(b.body);
    const auto from = static_cast<std::uint32_t>(r.take(id_size));
    const std::uint64_t count = r.take(2);
    total += static_cast<std::size_t>(count);
    if (total > max_references) return false;
    std::vector<std::uint32_t>& inputs = inputs_[from];
    for (std::uint64_t i = 0; i < count && r.ok(); ++i) inputs.push_back(static_cast<std::uint32_t>(r.take(id_size)));
    if (!r.ok()) return false;
  }
  return true;
}

bool item_table::gather(std::uint32_t id, int depth, std::set<std::uint32_t>& seen,
                        std::vector<std::span<const std::uint8_t>>& out) const {
  if (depth > max_derivation) return false;
  if (!seen.insert(id).second) return true;  // an input used twice counts once
  const auto found = extents_.find(id);
  if (found == extents_.end()) return false;
  out.insert(out.end(), found->second.begin(), found->second.end());
  if (const auto inputs = inputs_.find(id); inputs != inputs_.end()) {
    for (std::uint32_t input : inputs->second) {
      if (!gather(input, depth + 1, seen, out)) return false;
    }
  }
  return true;
}

// What the file's auxiliary images are read from, made once a file has one.
struct auxiliary_data {
  std::span<const std::uint8_t> file;
  std::optional<item_table> items;  // read at the first auxiliary image
  bool unreadable = false;          // the item table could not be read
  bool file_given = false;          // the file's bytes went to the sink instead
};

// Hands over the auxiliary images of `handle` other than alpha: for each,
// a record of its kind, size and number of data pieces, then each piece
// (its own coded data and its inputs').
void add_auxiliary_images(const heif_image_handle& handle, auxiliary_data& aux, frame_sink& sink) {
  std::set<heif_item_id> ids;
  const int count = heif_image_handle_get_number_of_auxiliary_images(&handle, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA);
  if (count > 0) {
    std::vector<heif_item_id> list(static_cast<std::size_t>(count));
    const int got = heif_image_handle_get_list_of_auxiliary_image_IDs(&handle, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA,
                                                                      list.data(), count);
    ids.insert(list.begin(), list.begin() + std::max(0, std::min(got, count)));
  }
  const int depths = heif_image_handle_get_number_of_depth_images(&handle);
  if (depths > 0) {
    std::vector<heif_item_id> list(static_cast<std::size_t>(depths));
    const int got = heif_image_handle_get_list_of_depth_image_IDs(&handle, list.data(), depths);
    ids.insert(list.begin(), list.begin() + std::max(0, std::min(got, depths)));
  }
  for (heif_item_id id : ids) {
    if (aux.file_given) return;
    if (!aux.items && !aux.unreadable) {
      aux.items.emplace();
      aux.unreadable = !aux.items->read(aux.file);
    }
    std::vector<std::span<const std::uint8_t>> pieces;
    if (aux.unreadable || !aux.items->gather(id, pieces)) {
      // Its data cannot be told apart from the rest: the whole file stands
      // in, which keeps the file apart from any copy that differs at all.
      sink.add_detail(aux.file);
      aux.file_given = true;
      return;
    }
    std::vector<std::uint8_t> record{0, 'a', 'u', 'x'};
    heif_image_handle* raw = nullptr;
    const heif_error error = heif_image_handle_get_auxiliary_image_handle(&handle, id, &raw);
    const handle_ptr aux_handle(raw);
    if (error.code == heif_error_Ok && aux_handle) {
      const char* type = nullptr;
      if (heif_image_handle_get_auxiliary_type(aux_handle.get(), &type).code == heif_error_Ok && type != nullptr) {
        record.insert(record.end(), type, type + std::strlen(type));
      }
      heif_image_handle_free_auxiliary_types(aux_handle.get(), &type);
      record.push_back(0);
      put_be32(record, static_cast<std::uint32_t>(heif_image_handle_get_width(aux_handle.get())));
      put_be32(record, static_cast<std::uint32_t>(heif_image_handle_get_height(aux_handle.get())));
    } else {
      record.push_back(0);  // a depth image that libheif lists only as such
    }
    put_be32(record, static_cast<std::uint32_t>(pieces.size()));
    sink.add_detail(record);
    for (std::span<const std::uint8_t> piece : pieces) sink.add_detail(piece);
  }
}

// Whether a top-level box is part of the images or metadata.
bool belongs_to_picture(const box& b) {
  return b.is_one_of({"ftyp", "meta", "mdat", "free", "skip"}) || is_metadata_uuid(b);
}

// Whether a top-level box is of a kind HEIF files hold (boxes_whole): the
// images' and metadata, an image sequence's or a live photo's tracks, a
// motion photo's video, a uuid box.
bool heif_box(const box& b) { return belongs_to_picture(b) || b.is_one_of({"moov", "mpvd", "uuid"}); }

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

  auxiliary_data aux;
  aux.file = data;
  for (std::size_t i = 0; i < order.size(); ++i) {
    heif_image_handle* raw = nullptr;
    const heif_error error = heif_context_get_image_handle(context.get(), order[i], &raw);
    const handle_ptr handle(raw);
    if (status s = from_heif(error, "image"); !s.is_ok()) return s;
    if (!handle) return status::corrupt("HEIF: no image handle");
    bool wanted = true;
    if (status s = deliver_image(*context, *handle, i > 0, sink, wanted); !s.is_ok()) return s;
    if (sink.has_enough()) {
      // The other images and boxes are not looked at, but a file cut short
      // is still damaged: libheif refuses item data outside the file as it
      // reads the header, and the boxes must be whole.
      if (!boxes_whole(data, heif_box)) return status::corrupt("HEIF: a box runs past the end of the file");
      return status::ok();
    }
    if (!wanted) {
      // libheif does not hand out one image's coded data: the images left
      // are compared as the file's bytes.
      sink.add_detail(data);
      return status::ok();
    }
    add_auxiliary_images(*handle, aux, sink);
  }
  add_other_boxes(data, belongs_to_picture, sink);
  return status::ok();
}

}  // namespace veskador

namespace veskador {

bool heif_decodes_whole_first(std::span<const std::uint8_t> data) {
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
  if (!library_ready()) return true;
  const context_ptr context(heif_context_alloc());
  if (!context) return true;
  if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code !=
      heif_error_Ok) {
    return false;  // damaged: its decoder says so as early
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return false;
  const handle_ptr handle(raw_handle);
  // As row_by_row_tiling tells a grid decoded a row of tiles at a time.
  heif_item_id tile = 0;
  if (heif_image_handle_get_grid_image_tile_id(handle.get(), 0, 0, 0, &tile).code != heif_error_Ok) return true;
  std::array<heif_property_id, 4> transformations{};
  if (heif_item_get_transformation_properties(context.get(), heif_image_handle_get_item_id(handle.get()),
                                              transformations.data(), static_cast<int>(transformations.size())) != 0) {
    return true;
  }
  heif_image_tiling tiling{};
  tiling.version = 1;
  if (heif_image_handle_get_image_tiling(handle.get(), 0, &tiling).code != heif_error_Ok) return true;
  return tiling.num_rows < 2;
#else
  (void)data;
  return true;
#endif
}

}  // namespace veskador
