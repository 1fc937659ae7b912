// SPDX-License-Identifier: MIT
// Writes a HEIC as a phone's camera does, for the benchmark: reads a
// photograph as a binary PPM (8-bit RGB) on standard input and writes to the
// path given a grid image of the photograph's size as the primary image,
// over hidden HEVC tiles of 512x512 in rows (the last column and row padded
// with their edge pixels), each tile encoded by libheif's HEVC encoder at
// the quality given. Debian 12's libheif (1.15) writes no grid of its own:
// the tiles are encoded by it as separate images into one file in memory,
// whose items and properties are read back and written again with the grid
// item over them (its description in the meta box's idat, as phones keep
// it). Exits 0 with the file written, 1 with a message and no file on any
// failure, 2 on wrong arguments.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ppm_input.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t tile_side = 512;

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check(heif_error e, const char* what) {
  if (e.code != heif_error_Ok) throw failure(std::string(what) + ": " + (e.message ? e.message : "libheif error"));
}

struct context_free {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct encoder_release {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct image_release {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct options_free {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// ---- reading boxes ----------------------------------------------------------
struct box {
  std::string type;
  std::span<const std::uint8_t> whole, body;
};

// The boxes that `data` holds one after another.
std::vector<box> boxes_in(std::span<const std::uint8_t> data) {
  std::vector<box> out;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 8) throw failure("libheif wrote a cut box");
    std::uint64_t size = std::uint64_t{data[at]} << 24 | std::uint64_t{data[at + 1]} << 16 |
                         std::uint64_t{data[at + 2]} << 8 | data[at + 3];
    std::size_t header = 8;
    if (size == 0) size = data.size() - at;
    if (size == 1) {
      if (data.size() - at < 16) throw failure("libheif wrote a cut box");
      size = 0;
      for (std::size_t i = 8; i < 16; ++i) size = size << 8 | data[at + i];
      header = 16;
    }
    if (size < header || size > data.size() - at) throw failure("libheif wrote a box past its end");
    const auto whole = data.subspan(at, static_cast<std::size_t>(size));
    out.push_back({std::string(reinterpret_cast<const char*>(whole.data()) + 4, 4), whole, whole.subspan(header)});
    at += static_cast<std::size_t>(size);
  }
  return out;
}

const box& only(const std::vector<box>& list, std::string_view type) {
  for (const box& b : list) {
    if (b.type == type) return b;
  }
  throw failure("libheif wrote no " + std::string(type) + " box");
}

// Big-endian fields read from a span, each checked against its end.
class fields {
 public:
  explicit fields(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t get(std::size_t size) {
    if (size > data_.size() - at_) throw failure("libheif wrote a cut box");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | data_[at_ + i];
    at_ += size;
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// What libheif wrote for one image: its coded data and its properties.
struct coded_tile {
  bytes data;
  std::vector<std::pair<bool, bytes>> properties;  // essential, the property's box
};

// The images of a file that libheif wrote, in the order of their item IDs.
std::vector<coded_tile> read_back(std::span<const std::uint8_t> file) {
  const std::vector<box> top = boxes_in(file);
  const box& meta = only(top, "meta");
  if (meta.body.size() < 4) throw failure("libheif wrote a cut meta box");
  const std::vector<box> inside = boxes_in(meta.body.subspan(4));

  std::map<std::uint32_t, coded_tile> images;
  {
    fields f(only(inside, "iinf").body);
    const auto version = f.get(4) >> 24;
    const auto count = f.get(version == 0 ? 2 : 4);
    const std::vector<box> entries = boxes_in(only(inside, "iinf").body.subspan(version == 0 ? 6 : 8));
    if (entries.size() != count) throw failure("libheif wrote an item count that does not hold");
    for (const box& e : entries) {
      fields infe(e.body);
      const auto infe_version = infe.get(4) >> 24;
      if (infe_version < 2) throw failure("libheif wrote an old item entry");
      const auto id = static_cast<std::uint32_t>(infe.get(infe_version == 2 ? 2 : 4));
      infe.get(2);
      const auto type = infe.get(4);
      if (type != 0x68766331) throw failure("libheif wrote an item other than hvc1");  // "hvc1"
      images[id];
    }
  }
  {
    fields f(only(inside, "iloc").body);
    const auto version = f.get(4) >> 24;
    const auto sizes = f.get(2);
    const std::size_t offset_size = (sizes >> 12) & 15, length_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15,
                      index_size = version >= 1 ? sizes & 15 : 0;
    const auto count = f.get(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto id = static_cast<std::uint32_t>(f.get(version < 2 ? 2 : 4));
      if (version >= 1 && (f.get(2) & 15) != 0) throw failure("libheif wrote item data outside the file");
      f.get(2);
      const auto base = f.get(base_size);
      const auto extents = f.get(2);
      auto found = images.find(id);
      if (found == images.end()) throw failure("libheif located an item it did not list");
      for (std::uint64_t e = 0; e < extents; ++e) {
        f.get(index_size);
        const auto offset = f.get(offset_size), length = f.get(length_size);
        if (offset > file.size() || base > file.size() - offset || length > file.size() - offset - base) {
          throw failure("libheif located data past the file's end");
        }
        const auto piece = file.subspan(static_cast<std::size_t>(base + offset), static_cast<std::size_t>(length));
        found->second.data.insert(found->second.data.end(), piece.begin(), piece.end());
      }
    }
  }
  {
    const box& iprp = only(inside, "iprp");
    const std::vector<box> parts = boxes_in(iprp.body);
    const std::vector<box> properties = boxes_in(only(parts, "ipco").body);
    fields f(only(parts, "ipma").body);
    const auto head = f.get(4);
    const auto version = head >> 24;
    const bool wide = head & 1;
    const auto count = f.get(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto id = static_cast<std::uint32_t>(f.get(version < 1 ? 2 : 4));
      auto found = images.find(id);
      if (found == images.end()) throw failure("libheif gave properties to an item it did not list");
      const auto associations = f.get(1);
      for (std::uint64_t a = 0; a < associations; ++a) {
        const auto value = f.get(wide ? 2 : 1);
        const bool essential = value >> (wide ? 15 : 7);
        const auto index = value & (wide ? 0x7FFF : 0x7F);
        if (index == 0 || index > properties.size()) throw failure("libheif named a property it did not write");
        const auto& whole = properties[static_cast<std::size_t>(index - 1)].whole;
        found->second.properties.emplace_back(essential, bytes(whole.begin(), whole.end()));
      }
    }
  }
  std::vector<coded_tile> out;
  for (auto& [id, image] : images) {
    if (image.data.empty()) throw failure("libheif wrote an image without data");
    out.push_back(std::move(image));
  }
  return out;
}

// ---- writing boxes ----------------------------------------------------------
// `value` in `size` bytes (at most 8), most significant first.
void put(bytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bytes make_box(std::string_view type, const bytes& body) {
  if (body.size() > 0xFFFFFFFFu - 8 || type.size() != 4) throw failure("a box over 4 GiB");
  bytes out(8 + body.size());
  const std::size_t size = out.size();
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
    out[4 + i] = static_cast<std::uint8_t>(type[i]);
  }
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}

bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const bytes& body) {
  bytes head;
  put(head, std::uint32_t{version} << 24 | flags, 4);
  head.insert(head.end(), body.begin(), body.end());
  return make_box(type, head);
}

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The meta box of a file of ftyp, meta and mdat: its items the tiles 1..n
// and the grid n+1 over them, the tiles' data one after another in mdat,
// whose data start at `mdat_at` in the file.
bytes make_meta(const std::vector<coded_tile>& tiles, std::uint32_t columns, std::uint32_t rows,
                const veskador::bench::ppm_photo& p, std::uint64_t mdat_at) {
  const auto n = static_cast<std::uint32_t>(tiles.size());
  const std::uint32_t grid_id = n + 1;
  if (grid_id > 0xFFFF) throw failure("too many tiles");

  bytes hdlr;
  put(hdlr, 0, 4);
  append(hdlr, {'p', 'i', 'c', 't'});
  for (int reserved = 0; reserved < 3; ++reserved) put(hdlr, 0, 4);
  put(hdlr, 0, 1);

  bytes pitm;
  put(pitm, grid_id, 2);

  // The tiles hidden, the grid shown.
  bytes iinf;
  put(iinf, grid_id, 2);
  for (std::uint32_t id = 1; id <= grid_id; ++id) {
    bytes infe;
    put(infe, id, 2);
    put(infe, 0, 2);
    append(infe, id == grid_id ? bytes{'g', 'r', 'i', 'd'} : bytes{'h', 'v', 'c', '1'});
    put(infe, 0, 1);
    append(iinf, full_box("infe", 2, id == grid_id ? 0 : 1, infe));
  }

  // The grid's description (16-bit sizes), in idat.
  bytes grid;
  put(grid, 0, 2);
  put(grid, rows - 1, 1);
  put(grid, columns - 1, 1);
  put(grid, p.width, 2);
  put(grid, p.height, 2);

  bytes iloc;
  put(iloc, 0x4400, 2);  // 4-byte offsets and lengths, no base offset, no index
  put(iloc, grid_id, 2);
  std::uint64_t at = mdat_at;
  for (std::uint32_t id = 1; id <= n; ++id) {
    put(iloc, id, 2);
    put(iloc, 0, 2);  // in this file
    put(iloc, 0, 2);
    put(iloc, 1, 2);
    const std::size_t length = tiles[id - 1].data.size();
    if (at > 0xFFFFFFFFu || length > 0xFFFFFFFFu - at) throw failure("a file over 4 GiB");
    put(iloc, at, 4);
    put(iloc, length, 4);
    at += length;
  }
  put(iloc, grid_id, 2);
  put(iloc, 1, 2);  // in idat
  put(iloc, 0, 2);
  put(iloc, 1, 2);
  put(iloc, 0, 4);
  put(iloc, grid.size(), 4);

  bytes dimg;
  put(dimg, grid_id, 2);
  put(dimg, n, 2);
  for (std::uint32_t id = 1; id <= n; ++id) put(dimg, id, 2);
  const bytes iref = full_box("iref", 0, 0, make_box("dimg", dimg));

  // Properties written once each, shared by the items that have them.
  std::vector<bytes> properties;
  const auto index_of = [&](const bytes& property) {
    for (std::size_t i = 0; i < properties.size(); ++i) {
      if (properties[i] == property) return i + 1;
    }
    properties.push_back(property);
    return properties.size();
  };
  std::vector<std::vector<std::pair<bool, std::size_t>>> associations(grid_id);
  const bytes* colour = nullptr;
  for (std::uint32_t id = 1; id <= n; ++id) {
    for (const auto& [essential, property] : tiles[id - 1].properties) {
      associations[id - 1].emplace_back(essential, index_of(property));
      if (property.size() >= 8 && std::string_view(reinterpret_cast<const char*>(property.data()) + 4, 4) == "colr") {
        colour = &property;
      }
    }
  }
  bytes ispe;
  put(ispe, p.width, 4);
  put(ispe, p.height, 4);
  associations[n].emplace_back(false, index_of(full_box("ispe", 0, 0, ispe)));
  if (colour) associations[n].emplace_back(false, index_of(*colour));
  if (properties.size() > 0x7F) throw failure("too many properties");
  bytes ipco;
  for (const bytes& property : properties) append(ipco, property);
  bytes ipma;
  put(ipma, grid_id, 4);
  for (std::uint32_t id = 1; id <= grid_id; ++id) {
    put(ipma, id, 2);
    put(ipma, associations[id - 1].size(), 1);
    for (const auto& [essential, index] : associations[id - 1]) put(ipma, (essential ? 0x80 : 0) | index, 1);
  }
  bytes iprp = make_box("ipco", ipco);
  append(iprp, full_box("ipma", 0, 0, ipma));

  bytes meta = full_box("hdlr", 0, 0, hdlr);
  append(meta, full_box("pitm", 0, 0, pitm));
  append(meta, full_box("iinf", 0, 0, iinf));
  append(meta, iref);
  append(meta, make_box("iprp", iprp));
  append(meta, full_box("iloc", 1, 0, iloc));
  append(meta, make_box("idat", grid));
  return full_box("meta", 0, 0, meta);
}

// ---- encoding ---------------------------------------------------------------
struct writer_state {
  bytes out;
};

heif_error write_to_vector(heif_context*, const void* data, size_t size, void* userdata) {
  auto* state = static_cast<writer_state*>(userdata);
  const auto* from = static_cast<const std::uint8_t*>(data);
  state->out.insert(state->out.end(), from, from + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The tiles of `p`, encoded in rows by libheif, as it wrote them.
std::vector<coded_tile> encode_tiles(const veskador::bench::ppm_photo& p, int quality, std::uint32_t columns,
                                     std::uint32_t rows) {
  const std::unique_ptr<heif_context, context_free> context(heif_context_alloc());
  if (!context) throw failure("out of memory");
  heif_encoder* raw_encoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder), "HEVC encoder");
  const std::unique_ptr<heif_encoder, encoder_release> encoder(raw_encoder);
  check(heif_encoder_set_lossy_quality(encoder.get(), quality), "quality");
  const std::unique_ptr<heif_encoding_options, options_free> options(heif_encoding_options_alloc());
  if (!options) throw failure("out of memory");
  options->macOS_compatibility_workaround = 0;  // no grid wrapper of libheif's own around a tile

  for (std::uint32_t row = 0; row < rows; ++row) {
    for (std::uint32_t column = 0; column < columns; ++column) {
      heif_image* raw_image = nullptr;
      check(heif_image_create(tile_side, tile_side, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw_image),
            "tile image");
      const std::unique_ptr<heif_image, image_release> image(raw_image);
      check(heif_image_add_plane(image.get(), heif_channel_interleaved, tile_side, tile_side, 8), "tile plane");
      int stride = 0;
      std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
      if (!plane || stride < static_cast<int>(tile_side * 3)) throw failure("libheif gave no tile plane");
      for (std::uint32_t y = 0; y < tile_side; ++y) {
        const std::uint32_t from_y = std::min(row * tile_side + y, p.height - 1);
        for (std::uint32_t x = 0; x < tile_side; ++x) {
          const std::uint32_t from_x = std::min(column * tile_side + x, p.width - 1);
          const std::uint8_t* from = &p.rgb[(std::size_t{from_y} * p.width + from_x) * 3];
          std::uint8_t* to = plane + std::size_t{y} * static_cast<std::size_t>(stride) + std::size_t{x} * 3;
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      }
      check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr), "tile");
    }
  }
  writer_state state;
  heif_writer writer{1, write_to_vector};
  check(heif_context_write(context.get(), &writer, &state), "writing the tiles");
  std::vector<coded_tile> tiles = read_back(state.out);
  if (tiles.size() != std::size_t{columns} * rows) throw failure("libheif wrote another number of tiles");
  return tiles;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s QUALITY out.heic < photo.ppm\n", argv[0]);
    return 2;
  }
  const std::string path = argv[2];
  try {
    const int quality = std::stoi(argv[1]);
    if (quality < 0 || quality > 100) throw failure("the quality is 0 to 100");
    veskador::bench::ppm_photo p;
    switch (veskador::bench::read_ppm(std::cin, 1, 65535, p)) {
      case veskador::bench::ppm_read::ok:
        break;
      case veskador::bench::ppm_read::not_ppm:
        throw failure("standard input is no 8-bit binary PPM of at most 65535x65535");
      case veskador::bench::ppm_read::cut_short:
        throw failure("the PPM is cut short");
    }
    const std::uint32_t columns = (p.width + tile_side - 1) / tile_side, rows = (p.height + tile_side - 1) / tile_side;
    if (columns > 256 || rows > 256) throw failure("a grid has at most 256 columns and rows");
    const std::vector<coded_tile> tiles = encode_tiles(p, quality, columns, rows);

    bytes ftyp;
    append(ftyp, {'h', 'e', 'i', 'c'});
    put(ftyp, 0, 4);
    append(ftyp, {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    ftyp = make_box("ftyp", ftyp);
    // The meta box's size does not hang on the offsets it holds.
    const std::size_t meta_size = make_meta(tiles, columns, rows, p, 0).size();
    const bytes meta = make_meta(tiles, columns, rows, p, ftyp.size() + meta_size + 8);
    bytes mdat;
    for (const coded_tile& tile : tiles) append(mdat, tile.data);
    mdat = make_box("mdat", mdat);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const bytes* part : std::initializer_list<const bytes*>{&ftyp, &meta, &mdat}) {
      out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
    }
    out.close();
    if (!out) throw failure("cannot write " + path);
  } catch (const std::exception& e) {
    std::remove(path.c_str());
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
