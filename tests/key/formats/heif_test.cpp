// SPDX-License-Identifier: MIT
// HEIF and AVIF: files made by heif-enc from PNGs decode close to the
// picture, HEVC to the same samples as through libheif's own decoder;
// damage (also where the container's sizes were made to agree with a cut,
// or only the coded slice data is hit) and oversized headers never give a
// picture.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#if LIBHEIF_HAVE_VERSION(1, 19, 0)
#include <libheif/heif_properties.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_fields.hpp"
#include "encoders.hpp"
#include "key/formats/after_picture.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"

namespace veskador::testing {
namespace {

decoded decode(const bytes& data) { return decode_with(decode_heif, data); }

// `pic` through heif-enc with `options`; the output name's extension, heic
// or avif, chooses the codec. heif-enc aborts on 16-bit input to AVIF.
bytes heif_enc(const picture& pic, const std::string& extension, const std::string& options = "-q 90") {
  return encode_with_tool(encode_png(pic), "in.png", "heif-enc " + options + " {in} -o {out}", "out." + extension);
}

// A smooth picture of `format` (8 or 16 bits), so that lossy coding stays
// close to it.
picture smooth(pixel_format format, std::uint8_t bit_depth = 8) {
  picture pic = make_picture(40, 24, format, bit_depth);
  const std::size_t channels = channel_count(format), width = bit_depth > 8 ? 2 : 1;
  for (std::size_t i = 0; i < pic.samples.size(); ++i) {
    const std::size_t pixel = i / width / channels, channel = i / width % channels;
    pic.samples[i] = static_cast<std::uint8_t>(pixel % 40 * 5 + channel * 20);
  }
  return pic;
}

// A width x height picture of `format` (8 or 16 bits) with colour changing
// every way and some texture, so that every plane carries its own detail.
picture colourful(std::uint32_t width, std::uint32_t height, pixel_format format, std::uint8_t bit_depth = 8) {
  picture pic = make_picture(width, height, format, bit_depth);
  const std::size_t channels = channel_count(format), bytes_per_sample = bit_depth > 8 ? 2 : 1;
  for (std::size_t i = 0; i < pic.samples.size(); ++i) {
    const std::size_t sample = i / bytes_per_sample, pixel = sample / channels, channel = sample % channels;
    const std::size_t x = pixel % width, y = pixel / width;
    const std::size_t ramps[] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height) + 64,
                                 255 - x * 200 / width};
    pic.samples[i] = static_cast<std::uint8_t>(ramps[channel] ^ ((x * y) % 13));
  }
  return pic;
}

TEST(HeifDecode, LossyFilesDecodeCloseToThePicture) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  struct file_case {
    pixel_format format;  // of the PNG
    const char* extension;
    pixel_format delivered;
  };
  const file_case cases[] = {
      {pixel_format::rgb, "heic", pixel_format::rgb},   {pixel_format::rgb, "avif", pixel_format::rgb},
      {pixel_format::rgba, "heic", pixel_format::rgba}, {pixel_format::rgba, "avif", pixel_format::rgba},
      {pixel_format::grey, "heic", pixel_format::rgb},  {pixel_format::grey, "avif", pixel_format::rgb},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.extension << ", channels " << channel_count(c.format));
    const picture pic = smooth(c.format);
    const bytes file = heif_enc(pic, c.extension);
    ASSERT_FALSE(file.empty()) << "heif-enc failed";
    const decoded out = decode(file);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 1u);
    const picture& frame = out.sink.frames[0];
    EXPECT_EQ(frame.shape.format, c.delivered);
    EXPECT_EQ(frame.shape.bit_depth, 8);
    EXPECT_EQ(frame.shape.width, 40u);
    EXPECT_EQ(frame.shape.height, 24u);
    const std::size_t in_channels = channel_count(c.format), out_channels = channel_count(c.delivered);
    ASSERT_EQ(frame.samples.size() / out_channels, pic.samples.size() / in_channels);
    long error = 0;
    for (std::size_t p = 0; p < pic.samples.size() / in_channels; ++p) {
      for (std::size_t ch = 0; ch < out_channels; ++ch) {
        // A grey picture comes as RGB with the grey value repeated.
        const std::size_t source = p * in_channels + (in_channels == 1 ? 0 : ch);
        error += std::abs(frame.samples[p * out_channels + ch] - pic.samples[source]);
      }
    }
    EXPECT_LT(error / static_cast<long>(frame.samples.size()), 6);
  }
}

TEST(HeifDecode, DeepSamplesComeAsSixteenBitsWithTheirDepth) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const picture pic = smooth(pixel_format::rgb, 16);
  const bytes file = heif_enc(pic, "heic", "-q 90 -b 10");
  ASSERT_FALSE(file.empty()) << "heif-enc failed";
  const decoded out = decode(file);
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 1u);
  const picture& frame = out.sink.frames[0];
  EXPECT_EQ(frame.shape.format, pixel_format::rgb);
  EXPECT_EQ(frame.shape.bit_depth, 16);
  ASSERT_EQ(frame.samples.size(), pic.samples.size());
  long error = 0;
  for (std::size_t i = 0; i < frame.samples.size(); i += 2) {
    const int got = frame.samples[i] << 8 | frame.samples[i + 1];
    const int want = pic.samples[i] << 8 | pic.samples[i + 1];
    EXPECT_LT(got, 1024);
    error += std::abs(got - want / 64);
  }
  EXPECT_LT(error / static_cast<long>(frame.samples.size() / 2), 24);
  EXPECT_EQ(out.sink.details, (bytes{'B', 10}));
}

// The primary image of `file` as libheif decodes it whole, in the layout
// decode_heif delivers, through the decoder named `decoder_id` (libheif's
// own HEVC decoder is "libde265"), or the one libheif picks when null.
// libheif's decoders can be asked for by name, but not for grid tiles,
// which libheif decodes with the decoder of the highest priority whatever
// was asked; heif-enc makes a grid of one tile, cropped, of a picture that
// it pads for x265 (sides under 64 pixels, for one).
picture through_libheif(const bytes& file, const char* decoder_id) {
  picture out;
  EXPECT_EQ(heif_init(nullptr).code, heif_error_Ok);
  const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  EXPECT_EQ(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code,
            heif_error_Ok);
  heif_image_handle* raw_handle = nullptr;
  EXPECT_EQ(heif_context_get_primary_image_handle(context.get(), &raw_handle).code, heif_error_Ok);
  const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                                      heif_image_handle_release);
  if (!handle) return out;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                         heif_decoding_options_free);
  options->decoder_id = decoder_id;
  heif_image* raw_image = nullptr;
  EXPECT_EQ(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, options.get()).code,
            heif_error_Ok);
  const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
  if (!image) return out;
  out.shape.width = static_cast<std::uint32_t>(heif_image_get_width(image.get(), heif_channel_interleaved));
  out.shape.height = static_cast<std::uint32_t>(heif_image_get_height(image.get(), heif_channel_interleaved));
  out.shape.format = alpha ? pixel_format::rgba : pixel_format::rgb;
  out.shape.bit_depth = wide ? 16 : 8;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const std::size_t row = *row_size(out.shape);
  for (std::size_t y = 0; y < out.shape.height; ++y) {
    out.samples.insert(out.samples.end(), plane + y * static_cast<std::size_t>(stride),
                       plane + y * static_cast<std::size_t>(stride) + row);
  }
  return out;
}

// HEVC goes through our own decoder, which must find what libheif's finds
// in every clean stream: each chroma format, deep samples, an alpha plane,
// grey, lossless. 88 x 72 fills its right and bottom coding tree blocks
// (64 x 64) only in part.
TEST(HeifDecode, HevcDecodesToTheSamplesOfLibheifsOwnDecoder) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  struct file_case {
    pixel_format format;
    std::uint8_t bit_depth;
    const char* options;
  };
  const file_case cases[] = {
      {pixel_format::rgb, 8, "-q 60"},
      {pixel_format::rgb, 8, "-q 60 -p chroma=422"},
      {pixel_format::rgb, 8, "-q 60 -p chroma=444"},
      {pixel_format::rgb, 8, "-L -p chroma=444"},
      {pixel_format::rgb, 16, "-q 60 -b 10"},
      {pixel_format::rgb, 16, "-q 60 -b 12 -p chroma=444"},
      {pixel_format::rgba, 8, "-q 60"},
      {pixel_format::grey, 8, "-q 60"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channels " << channel_count(c.format) << ", " << int{c.bit_depth} << " bits, "
                                      << c.options);
    const bytes file = heif_enc(colourful(88, 72, c.format, c.bit_depth), "heic", c.options);
    ASSERT_FALSE(file.empty()) << "heif-enc failed";
    const std::string_view grid = "grid";
    ASSERT_EQ(std::search(file.begin(), file.end(), grid.begin(), grid.end()), file.end()) << "a grid image";
    const decoded out = decode(file);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 1u);
    expect_same_picture(through_libheif(file, "libde265"), out.sink.frames[0]);
  }
}

// A 64x64 HEIC with one byte of its slice data changed, the container
// intact. libde265 conceals what it cannot decode and warns; libheif's own
// decoder drops the warning and hands out the concealed picture.
TEST(HeifDecode, DamagedSliceDataIsCorrupt) {
  const bytes file =
      read_file(std::filesystem::path(VESKADOR_TEST_DATA) / "crashes" / "heif-unreadable-damaged-slice-data.heic");
  ASSERT_FALSE(file.empty());
  const decoded out = decode(file);
  EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
}

TEST(HeifDecode, EveryTopLevelImageIsDelivered) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const bytes file = encode_with_tool(encode_png(smooth(pixel_format::rgb)), "in.png",
                                      "heif-enc -q 90 {in} {in} -o {out}", "out.heic");
  ASSERT_FALSE(file.empty()) << "heif-enc failed";
  const decoded out = decode(file);
  ASSERT_TRUE(out.result.is_ok()) << out.result.message();
  ASSERT_EQ(out.sink.frames.size(), 2u);
  EXPECT_EQ(out.sink.frames[1].samples, out.sink.frames[0].samples);
}

TEST(HeifDecode, ImagesPastTheBudgetAreComparedAsTheFilesBytes) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const bytes file = encode_with_tool(encode_png(smooth(pixel_format::rgb)), "in.png",
                                      "heif-enc -q 90 {in} {in} {in} -o {out}", "out.heic");
  ASSERT_FALSE(file.empty()) << "heif-enc failed";
  expect_rest_as_file_bytes(decode_heif, file, 1, 40 * 24);
}

// The box of `type` among the boxes in [begin, end) of `data`, as its
// offset, or end.
std::size_t find_box(const bytes& data, std::size_t begin, std::size_t end, const char (&type)[5]) {
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = load_be32(data, at);
    if (std::equal(type, type + 4, data.begin() + static_cast<long>(at) + 4)) return at;
    if (size < 8) break;
    at += size;
  }
  return end;
}

// `file` without its last `cut` bytes, with the sizes in the container made
// to agree: the mdat box and the item extent that ends the file shrink by as
// much. Reads heif-enc's iloc layout: version 0 or 1, 4-byte offsets and
// lengths, no base offset or a 4-byte one, no extent index.
bytes cut_with_sizes_fixed(bytes file, std::uint32_t cut) {
  const std::size_t meta = find_box(file, 0, file.size(), "meta");
  EXPECT_LT(meta, file.size());
  const std::size_t iloc = find_box(file, meta + 12, meta + load_be32(file, meta), "iloc");
  EXPECT_LT(iloc, file.size());
  const std::uint8_t version = file[iloc + 8];
  const std::size_t base_size = file[iloc + 13] >> 4;
  EXPECT_TRUE(version <= 1 && file[iloc + 12] == 0x44 && (base_size == 0 || base_size == 4) &&
              (file[iloc + 13] & 0x0F) == 0)
      << "unexpected iloc layout";
  std::size_t at = iloc + 14;
  const unsigned items = file[at] << 8 | file[at + 1];
  at += 2;
  for (unsigned i = 0; i < items; ++i) {
    at += 2 + (version == 1 ? 2 : 0) + 2;  // item id, construction method, data reference
    const std::uint32_t base = base_size == 4 ? load_be32(file, at) : 0;
    at += base_size;
    const unsigned extents = file[at] << 8 | file[at + 1];
    at += 2;
    for (unsigned e = 0; e < extents; ++e, at += 8) {
      if (base + load_be32(file, at) + load_be32(file, at + 4) == file.size()) {
        put_be32(file, at + 4, load_be32(file, at + 4) - cut);
      }
    }
  }
  const std::size_t mdat = find_box(file, 0, file.size(), "mdat");
  EXPECT_LT(mdat, file.size());
  put_be32(file, mdat, load_be32(file, mdat) - cut);
  file.resize(file.size() - cut);
  return file;
}

TEST(HeifDecode, TruncatedFilesAreCorrupt) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  for (const char* extension : {"heic", "avif"}) {
    const bytes file = heif_enc(make_picture(60, 40, pixel_format::rgba), extension);
    ASSERT_FALSE(file.empty()) << "heif-enc failed";
    for (const std::size_t size : {std::size_t{40}, file.size() / 2, file.size() - 10, file.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << extension << ", cut to " << size);
      const decoded out = decode(bytes(file.begin(), file.begin() + static_cast<long>(size)));
      EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
    }
    for (const std::uint32_t cut : {1u, 20u, 200u}) {
      SCOPED_TRACE(::testing::Message() << extension << ", " << cut << " bytes cut, sizes fixed");
      const decoded out = decode(cut_with_sizes_fixed(file, cut));
      EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
    }
  }
}

// `file` with its coded slice (the last NAL unit of the mdat box, which
// ends the file) `cut` bytes shorter, and every size that counts it made to
// agree: the NAL unit's length, the mdat box and the item's extent. The
// slice then ends where its data do, before the picture does.
bytes slice_cut_short(bytes file, std::uint32_t cut) {
  const std::size_t mdat = find_box(file, 0, file.size(), "mdat");
  EXPECT_LT(mdat, file.size());
  std::size_t at = mdat + 8, last = at;
  while (at + 4 <= file.size()) {
    last = at;
    at += 4 + load_be32(file, at);
  }
  EXPECT_EQ(at, file.size()) << "the mdat box does not end with a whole NAL unit";
  put_be32(file, last, load_be32(file, last) - cut);
  return cut_with_sizes_fixed(std::move(file), cut);
}

// A picture its slices do not cover is damaged, even where every size in
// the file agrees. The fixture is a 256x192 HEIC with four bytes of its
// slice zeroed, after which libde265 reads the end of the slice early and
// says nothing; it used to fill the rest as if decoded. The others are cut
// short with their sizes made to agree.
TEST(HeifDecode, PictureItsSlicesDoNotCoverIsCorrupt) {
  const bytes fixture = read_file(std::filesystem::path(VESKADOR_TEST_DATA) / "crashes" /
                                  "heif-unreadable-slices-end-before-the-picture.heic");
  ASSERT_FALSE(fixture.empty());
  EXPECT_EQ(decode(fixture).result.which(), status::code::corrupt);

  VESKADOR_SKIP_WITHOUT_TOOLS();
  const bytes file = heif_enc(colourful(256, 192, pixel_format::rgb), "heic", "-q 50");
  ASSERT_FALSE(file.empty()) << "heif-enc failed";
  ASSERT_TRUE(decode(file).result.is_ok());
  const std::size_t mdat = find_box(file, 0, file.size(), "mdat");
  const auto coded = static_cast<std::uint32_t>(file.size() - mdat);
  for (const std::uint32_t cut : {coded / 2, coded / 5, coded / 20}) {
    SCOPED_TRACE(::testing::Message() << cut << " of " << coded << " coded bytes cut");
    const decoded out = decode(slice_cut_short(file, cut));
    EXPECT_EQ(out.result.which(), status::code::corrupt) << out.result.message();
    EXPECT_TRUE(out.sink.frames.empty() || out.sink.frames[0].samples.empty());
  }
}

// `file` with every image spatial extent (ispe) property claiming side x
// side pixels, and every clean aperture (clap) property keeping them all:
// heif-enc from libheif 1.23 codes a picture at a size of whole blocks and
// crops it to its own with a clap, whose size alone would then be shown.
bytes claiming(bytes file, std::uint32_t side) {
  const auto each_box = [&file](const char(&type)[5], auto&& change) {
    for (auto at = file.begin(); (at = std::search(at, file.end(), type, type + 4)) != file.end(); ++at) {
      change(static_cast<std::size_t>(at - file.begin()) + 4);
    }
  };
  each_box("ispe", [&](std::size_t body) {  // version and flags, width, height
    put_be32(file, body + 4, side);
    put_be32(file, body + 8, side);
  });
  each_box("clap", [&](std::size_t body) {  // width, height and the centre's offsets, each a fraction
    const std::uint32_t fields[] = {side, 1, side, 1, 0, 1, 0, 1};
    for (std::size_t i = 0; i < std::size(fields); ++i) put_be32(file, body + 4 * i, fields[i]);
  });
  return file;
}

TEST(HeifDecode, HeaderOverTheLimitIsRefusedBeforeDecoding) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const bytes file = heif_enc(make_picture(37, 23, pixel_format::rgb), "heic");
  ASSERT_FALSE(file.empty()) << "heif-enc failed";
  // Within libheif's own limit of 32768 per side: the sink refuses it.
  recording_sink sink;
  sink.pixel_limit = 0;
  EXPECT_EQ(decode_heif(claiming(file, 20000), sink).which(), status::code::too_large);
  ASSERT_EQ(sink.offered.size(), 1u);
  EXPECT_EQ(sink.offered[0].width, 20000u);
  EXPECT_EQ(sink.offered[0].height, 20000u);
  // Beyond it: libheif refuses it before a row is decoded, libheif 1.15
  // while reading the header, 1.23 once it is asked to decode the image.
  const decoded out = decode(claiming(file, 60000));
  EXPECT_EQ(out.result.which(), status::code::too_large) << out.result.message();
  for (const picture& frame : out.sink.frames) EXPECT_TRUE(frame.samples.empty());
}

// Random cuts and bit flips: the decoder must not crash, and an ok result
// must come with complete frames. HEVC in several encoder settings, its
// pictures several coding tree blocks wide with sample adaptive offset on
// (x265's default), so that damage can end a slice early in a picture
// that the loop filters then run over; under memcheck no sample may come
// from memory libde265 never wrote.
TEST(HeifDecode, MutatedFilesAreHandled) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  std::vector<bytes> seeds = {
      heif_enc(make_picture(21, 13, pixel_format::rgba), "heic"),
      heif_enc(make_picture(21, 13, pixel_format::rgb), "avif"),
  };
  const std::pair<const char*, std::uint8_t> settings[] = {
      {"-q 50", 8}, {"-q 70 -p chroma=444", 8}, {"-q 60 -b 10", 16}, {"-q 40 -p chroma=422", 8}};
  for (const auto& [options, bit_depth] : settings) {
    seeds.push_back(heif_enc(colourful(150, 80, pixel_format::rgb, bit_depth), "heic", options));
  }
  for (const bytes& seed : seeds) ASSERT_FALSE(seed.empty());
  expect_damage_handled(decode_heif, seeds, 600, 1215, 12);
}

// The check of a container's top-level boxes for a decoder that stopped
// early (HEIF, JPEG XL): cut short only where a box of the format's own
// kinds runs past the end; what starts no such box is the bytes after the
// end that the whole decode hands over.
TEST(ContainerBoxes, CutShortOnlyWhereAKnownBoxRunsPastTheEnd) {
  // A box's header (a 64-bit size when `large`) and `body` bytes.
  const auto box_of = [](std::uint64_t size, const char* type, std::size_t body, bool large = false) {
    std::string b;
    const auto put = [&b](std::uint64_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift & 0xFF);
    };
    put(large ? 1 : size);
    b += std::string(type, 4);
    if (large) {
      put(size >> 32);
      put(size & 0xFFFFFFFFu);
    }
    return b + std::string(body, 'Z');
  };
  const std::string head = box_of(16, "ftyp", 8);
  const struct {
    const char* name;
    std::string file;
    bool whole;
  } cases[] = {
      {"boxes that fill the file", head + box_of(24, "mdat", 16), true},
      {"a last box that runs to the end", head + box_of(0, "mdat", 40), true},
      {"a 64-bit size", head + box_of(40, "mdat", 24, true), true},
      {"a box cut short", head + box_of(4096, "mdat", 100), false},
      {"a 64-bit size past the end", head + box_of(std::uint64_t{1} << 33, "mdat", 100, true), false},
      {"a 64-bit size cut short", head + box_of(40, "mdat", 24, true).substr(0, 12), false},
      {"a box of a kind the format does not hold, cut short", head + box_of(4096, "Moti", 100), true},
      {"a few bytes after the boxes", head + std::string(7, 'x'), true},
      {"a size smaller than a header", head + box_of(4, "mdat", 100), true},
      {"a 64-bit size smaller than its header", head + box_of(12, "mdat", 100, true), true},
  };
  const auto known = [](const box& b) { return b.is_one_of({"ftyp", "mdat"}); };
  for (const auto& c : cases) {
    const bytes file(c.file.begin(), c.file.end());
    EXPECT_EQ(boxes_whole(file, known), c.whole) << c.name;
  }
}

#if LIBHEIF_HAVE_VERSION(1, 19, 0)
// `pic` (8-bit RGB or RGBA) as a grid image of `tile` x `tile` tiles coded
// with `compression` (x265's `chroma` subsampling for HEVC), turned a
// half turn when `rotated` (its size the same, its tiles in other places);
// empty when libheif cannot write it.
bytes grid_file(const picture& pic, std::uint32_t tile, heif_compression_format compression, const char* chroma,
                bool rotated) {
  using context_ptr = std::unique_ptr<heif_context, void (*)(heif_context*)>;
  using image_ptr = std::unique_ptr<heif_image, void (*)(const heif_image*)>;
  const context_ptr context(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), compression, &raw_encoder).code != heif_error_Ok) return {};
  const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), 60);
  if (compression == heif_compression_HEVC) heif_encoder_set_parameter(encoder.get(), "chroma", chroma);
  const std::uint32_t columns = (pic.shape.width + tile - 1) / tile, rows = (pic.shape.height + tile - 1) / tile;
  heif_image_handle* raw_grid = nullptr;
  if (heif_context_add_grid_image(context.get(), pic.shape.width, pic.shape.height, columns, rows, nullptr, &raw_grid)
          .code != heif_error_Ok) {
    return {};
  }
  const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> grid(raw_grid,
                                                                                    heif_image_handle_release);
  const bool alpha = pic.shape.format == pixel_format::rgba;
  const std::size_t pixel = alpha ? 4 : 3, row = pic.shape.width * pixel;
  for (std::uint32_t ty = 0; ty < rows; ++ty) {
    for (std::uint32_t tx = 0; tx < columns; ++tx) {
      heif_image* raw_image = nullptr;
      heif_image_create(static_cast<int>(tile), static_cast<int>(tile), heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw_image);
      const image_ptr image(raw_image, heif_image_release);
      heif_image_add_plane(image.get(), heif_channel_interleaved, static_cast<int>(tile), static_cast<int>(tile), 8);
      int stride = 0;
      std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
      if (plane == nullptr) return {};
      // Past the picture's edge the tile repeats its last pixels.
      for (std::uint32_t y = 0; y < tile; ++y) {
        const std::uint32_t from_y = std::min(ty * tile + y, pic.shape.height - 1);
        for (std::uint32_t x = 0; x < tile; ++x) {
          const std::uint32_t from_x = std::min(tx * tile + x, pic.shape.width - 1);
          std::memcpy(plane + y * static_cast<std::size_t>(stride) + x * pixel,
                      pic.samples.data() + from_y * row + from_x * pixel, pixel);
        }
      }
      if (heif_context_add_image_tile(context.get(), grid.get(), tx, ty, image.get(), encoder.get()).code !=
          heif_error_Ok) {
        return {};
      }
    }
  }
  heif_context_set_primary_image(context.get(), grid.get());
  if (rotated) {
    const std::uint8_t half[] = {2};  // irot: 180 degrees
    heif_property_id added = 0;
    if (heif_item_add_raw_property(context.get(), heif_image_handle_get_item_id(grid.get()),
                                   heif_fourcc('i', 'r', 'o', 't'), nullptr, half, sizeof half, 1, &added)
            .code != heif_error_Ok) {
      return {};
    }
  }
  bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* user) {
    auto& to = *static_cast<bytes*>(user);
    to.insert(to.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
  return out;
}

// A sink that has enough after `rows` rows.
struct enough_after : recording_sink {
  explicit enough_after(std::size_t rows) : rows(rows) {}
  bool has_enough() const override { return !frames.empty() && frames[0].samples.size() >= rows * row_bytes(); }
  std::size_t row_bytes() const { return *row_size(frames[0].shape); }
  std::size_t rows;
};
#endif

// Grids are decoded a row of tiles at a time where libheif can (1.19 on):
// the rows are the whole decode's, byte for byte, in every layout, and a
// sink that has enough after the first rows gets those. Rotated grids are
// decoded whole.
TEST(HeifDecode, GridsGiveTheWholeDecodesRows) {
#if !LIBHEIF_HAVE_VERSION(1, 19, 0)
  GTEST_SKIP() << "libheif before 1.19 decodes a grid whole";
#else
  const struct {
    const char* name;
    picture pic;
    std::uint32_t tile;
    heif_compression_format compression;
    const char* chroma;
    bool rotated;
  } cases[] = {
      {"hevc 4:2:0", colourful(256, 192, pixel_format::rgb), 64, heif_compression_HEVC, "420", false},
      {"hevc 4:4:4", colourful(256, 192, pixel_format::rgb), 64, heif_compression_HEVC, "444", false},
      {"hevc with alpha", colourful(256, 192, pixel_format::rgba), 64, heif_compression_HEVC, "420", false},
      {"hevc, edge tiles cropped", colourful(230, 150, pixel_format::rgb), 64, heif_compression_HEVC, "420", false},
      {"av1", colourful(256, 192, pixel_format::rgb), 64, heif_compression_AV1, "", false},
      {"hevc, rotated", colourful(256, 192, pixel_format::rgb), 64, heif_compression_HEVC, "420", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes file = grid_file(c.pic, c.tile, c.compression, c.chroma, c.rotated);
    ASSERT_FALSE(file.empty()) << "libheif could not write the grid";
    const decoded out = decode(file);
    ASSERT_TRUE(out.result.is_ok()) << out.result.message();
    ASSERT_EQ(out.sink.frames.size(), 1u);
    const picture whole = through_libheif(file, nullptr);
    if (c.rotated) {
      EXPECT_NE(through_libheif(grid_file(c.pic, c.tile, c.compression, c.chroma, false), nullptr).samples,
                whole.samples)
          << "libheif did not turn it";
    }
    expect_same_picture(whole, out.sink.frames[0]);
    for (const std::size_t rows : {std::size_t{8}, std::size_t{c.tile + 1}}) {
      enough_after sink(rows);
      ASSERT_TRUE(decode_heif(file, sink).is_ok());
      ASSERT_EQ(sink.frames.size(), 1u);
      const bytes& got = sink.frames[0].samples;
      ASSERT_EQ(got.size(), rows * sink.row_bytes());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.samples.begin())) << "after " << rows << " rows";
    }
  }
#endif
}

}  // namespace
}  // namespace veskador::testing
