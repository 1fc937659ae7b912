// SPDX-License-Identifier: MIT
// What makes two files one picture: the key's form, and which differences
// it must and must not see. The answers for special files, for files that
// change while they are read and for memory running out are in
// content_key_posix_test.cpp and out_of_memory_posix_test.cpp.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoders.hpp"
#include "files/open_folder.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/content_key.hpp"
#include "key/digest.hpp"
#include "key/formats/decoders.hpp"
#include "recording_sink.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

image_key key_of(const bytes& data) {
  image_key key;
  const status s = key_of_data(data, key);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return key;
}

bytes joined(bytes a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes inserted(bytes a, std::size_t at, std::string_view b) {
  a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), b.begin(), b.end());
  return a;
}

// The uuid box type of XMP.
const std::string xmp_uuid{"\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC"};

// A box of a HEIF, JPEG XL or JP2 container.
std::string box(std::string_view type, std::string_view body) {
  std::string out;
  const std::size_t size = 8 + body.size();
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
  return out.append(type).append(body);
}

class ContentKeyTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const bytes& data) {
    const fs::path path = dir_.path() / name;
    write_file(path, data);
    return path;
  }
  temp_dir dir_;
};

TEST_F(ContentKeyTest, KeyIsTheDigestOfTheSamplesWhateverTheName) {
  const picture pic = make_picture(20, 10, pixel_format::rgb);
  const bytes jpeg = encode_jpeg(pic, 90);
  const key_answer a = byte_copy_cache().content_key(file_at(put("photo.txt", jpeg)).value());
  ASSERT_EQ(a.what, key_answer::kind::image);

  recording_sink samples;
  ASSERT_TRUE(decode_jpeg(jpeg, samples).is_ok());
  digest whole;
  whole.update(samples.frames[0].samples);
  EXPECT_EQ(a.key.samples, whole.finish());
}

TEST(ContentKey, OnePictureInManyContainersIsOneKey) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture palette = make_picture(37, 23, pixel_format::palette);
  png_options other;
  other.compression_level = 9;
  other.text_chunk = true;
  other.interlaced = true;
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_png(rgb, other), encode_bmp(rgb), encode_bmp(rgb, true),
        encode_tiff({rgb}, {.compression = COMPRESSION_LZW}), encode_webp_lossless(rgb)}},
      {"rgba",
       {encode_png(rgba), encode_bmp(rgba), encode_tiff({rgba}, {.compression = COMPRESSION_ADOBE_DEFLATE}),
        encode_webp_lossless(rgba)}},
      {"grey16", {encode_png(grey16), encode_tiff({grey16})}},
      {"palette", {encode_png(palette), encode_bmp(palette), encode_tiff({palette}), encode_gif({palette})}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }
}

// Lossless JPEG XL and JPEG 2000 files made by the codecs' own encoders
// from a PNG are that PNG's picture; a lossy one is another.
TEST(ContentKey, LosslessFilesFromOtherEncodersMeetThePng) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const struct {
    const char* command;
    const char* output;
    bool lossless;
  } encoders[] = {
      {"cjxl -d 0 {in} {out}", "out.jxl", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.jp2", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.j2k", true},
      {"cjxl -d 1 {in} {out}", "out.jxl", false},
  };
  for (const picture& pic : {make_picture(37, 23, pixel_format::rgba), make_picture(37, 23, pixel_format::grey, 16)}) {
    const bytes png = encode_png(pic);
    const image_key key = key_of(png);
    for (const auto& encoder : encoders) {
      SCOPED_TRACE(::testing::Message() << encoder.command << " to " << encoder.output << ", channels "
                                        << channel_count(pic.shape.format));
      const bytes file = encode_with_tool(png, "in.png", encoder.command, encoder.output);
      ASSERT_FALSE(file.empty()) << "encoder failed";
      if (encoder.lossless) {
        EXPECT_EQ(key_of(file), key);
      } else {
        EXPECT_NE(key_of(file), key);
      }
    }
  }
}

TEST(ContentKey, PicturesWhoseSamplesMerelyCoincideDiffer) {
  const picture grey = make_picture(30, 20, pixel_format::grey);
  picture grey_as_rgb = make_picture(30, 20, pixel_format::rgb);
  for (std::size_t i = 0; i < grey.samples.size(); ++i)
    for (int c = 0; c < 3; ++c) grey_as_rgb.samples[i * 3 + c] = grey.samples[i];

  const picture palette = make_picture(30, 20, pixel_format::palette, 8, 1);
  picture recoloured = palette;
  recoloured.shape.palette = make_picture(1, 1, pixel_format::palette, 8, 2).shape.palette;

  const picture frame1 = make_picture(16, 16, pixel_format::palette, 8, 1);
  const picture frame2 = make_picture(16, 16, pixel_format::palette, 8, 2);
  const picture frame3 = make_picture(16, 16, pixel_format::palette, 8, 3);

  const struct {
    const char* what;
    bytes a, b;
    bool same_samples;
  } pairs[] = {
      {"grey and rgb", encode_png(grey), encode_png(grey_as_rgb), false},
      {"100x200 and 200x100", encode_png(single_colour(100, 200, 40)), encode_png(single_colour(200, 100, 40)), true},
      {"palette colours", encode_png(palette), encode_png(recoloured), true},
      {"animations sharing a first frame", encode_gif({frame1, frame2}), encode_gif({frame1, frame3}), true},
      {"animation and its first frame", encode_gif({frame1, frame2}), encode_gif({frame1}), true},
      {"tiff pages", encode_tiff({frame1, frame2}), encode_tiff({frame1}), true},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    EXPECT_EQ(a.samples == b.samples, p.same_samples) << p.what;
  }
}

TEST(ContentKey, PnmQoiAndIconsMeetTheEquivalentPng) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey = make_picture(37, 23, pixel_format::grey);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture grey1 = make_picture(37, 23, pixel_format::grey, 1);
  const picture grey_alpha = make_picture(37, 23, pixel_format::grey_alpha);
  const bytes no_mask(37 * 23, 0);
  // Icons below 32 bits are RGBA, their alpha from the mask.
  picture opaque = rgba;
  for (std::size_t i = 0; i < rgb.samples.size() / 3; ++i) {
    std::copy_n(&rgb.samples[i * 3], 3, &opaque.samples[i * 4]);
    opaque.samples[i * 4 + 3] = 255;
  }
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_pnm(rgb), encode_pnm(rgb, {.plain = true}), encode_pnm(rgb, {.pam = true}),
        encode_qoi(rgb), encode_ico({encode_png(rgb)})}},
      {"rgba",
       {encode_png(rgba), encode_pnm(rgba, {.pam = true}), encode_qoi(rgba), encode_ico({encode_png(rgba)}),
        encode_ico({encode_icon_bitmap(rgba, no_mask)}, true)}},
      {"grey",
       {encode_png(grey), encode_pnm(grey), encode_pnm(grey, {.plain = true}), encode_pnm(grey, {.pam = true})}},
      {"grey16", {encode_png(grey16), encode_pnm(grey16), encode_pnm(grey16, {.pam = true})}},
      {"grey 1-bit",
       {encode_png(grey1), encode_pnm(grey1), encode_pnm(grey1, {.plain = true}), encode_pnm(grey1, {.maxval = 1}),
        encode_pnm(grey1, {.pam = true, .tuple_type = "BLACKANDWHITE"})}},
      {"grey and alpha", {encode_png(grey_alpha), encode_pnm(grey_alpha, {.pam = true})}},
      {"24-bit icon", {encode_png(opaque), encode_ico({encode_icon_bitmap(rgb, no_mask)}), encode_qoi(opaque)}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }

  // The same samples that mean something else, or more than the picture.
  picture dim = grey;
  for (std::uint8_t& v : dim.samples) v = static_cast<std::uint8_t>(v % 101);
  const bytes ppm = encode_pnm(rgb);
  bytes two_ppms = ppm;
  two_ppms.insert(two_ppms.end(), ppm.begin(), ppm.end());
  const bytes png = encode_png(rgba);
  const struct {
    const char* what;
    bytes a, b;
  } pairs[] = {
      {"maxval 100 and 255", encode_pnm(dim, {.maxval = 100}), encode_png(dim)},
      {"a PAM of another tuple type", encode_pnm(rgba, {.pam = true, .tuple_type = "CMYK"}), png},
      {"two pictures in one PPM", two_ppms, ppm},
      {"a rest that reads as another detail", encode_pnm(dim, {.maxval = 100}),
       joined(encode_pnm(dim), "PNM maxval 100")},
      {"an icon of two sizes", encode_ico({png, encode_png(make_picture(16, 16, pixel_format::rgba))}), png},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    EXPECT_EQ(a.samples, b.samples) << p.what;
  }
}

// What follows a picture in its file, such as a motion photo's video after
// a JPEG, is part of it: a file with more after its picture's end is another
// picture (deleting it for a plain copy would lose that), two files with the
// same rest are one. Metadata inside the picture's own structure (comments,
// text chunks, Exif and XMP) still makes no difference, with or without a
// rest.
TEST(ContentKey, WhatFollowsAPictureCountsAndMetadataDoesNot) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture palette = make_picture(37, 23, pixel_format::palette);
  // Not a box: libheif refuses a file with a second file type box, as an
  // appended MP4 would bring (the end-to-end test appends one to a JPEG).
  const std::string_view video = "MOTION: a gain map, further pictures or a clip after the picture";
  const std::string xmp = xmp_uuid + "<x:xmpmeta/>";
  const bytes png = encode_png(rgb);
  const bytes jpeg = encode_jpeg(rgb, 90);
  const bytes gif = encode_gif({palette});

  struct row {
    std::string name;
    bytes plain;
    bytes with_metadata;        // empty where the format has none
    bool rest_readable = true;  // false: the library refuses bytes after the picture
  };
  std::vector<row> rows = {
      {"JPEG", jpeg, inserted(jpeg, 2, std::string_view("\xFF\xFE\0\x07hello", 9))},
      {"progressive JPEG", encode_jpeg(rgb, 90, true), {}},
      {"PNG", png, encode_png(rgb, {.text_chunk = true})},
      {"GIF", gif, inserted(gif, gif.size() - 1, std::string_view("\x21\xFE\x05hello\0", 9))},
      {"QOI", encode_qoi(rgb), {}},
      {"WebP", encode_webp_lossless(rgb), {}},
      {"PNM", encode_pnm(rgb), encode_pnm(rgb, {.comment = "hello"})},
  };
  if (command_line_tools_available()) {
    const auto tool = [&](const std::string& command, const std::string& output) {
      bytes out = encode_with_tool(png, "in.png", command, output);
      EXPECT_FALSE(out.empty()) << command;
      return out;
    };
    const bytes webp = tool("cwebp -quiet -lossless {in} -o {out}", "out.webp");
    const bytes heic = tool("heif-enc -q 80 {in} -o {out}", "out.heic");
    const bytes avif = tool("heif-enc -A -q 80 {in} -o {out}", "out.avif");
    const bytes jxl = tool("cjxl -d 0 --container=1 {in} {out}", "out.jxl");
    const bytes jp2 = tool("opj_compress -n 3 -i {in} -o {out}", "out.jp2");
    const bytes j2k = tool("opj_compress -n 3 -i {in} -o {out}", "out.j2k");
    // A comment segment after the codestream's SIZ segment.
    const std::size_t after_siz = j2k.size() > 6 ? 4 + (std::size_t{j2k[4]} << 8 | j2k[5]) : 0;
    // The Exif is written to a file `e` beside the input, in the encoder's
    // temporary folder.
    const bytes webp_exif =
        encode_with_tool(webp, "in.webp", "printf 'Exif\\0\\0MM' > e && webpmux -set exif e {in} -o {out}", "out.webp");
    EXPECT_FALSE(webp_exif.empty()) << "webpmux";
    rows.push_back({"WebP with Exif", webp, webp_exif});
    rows.push_back({"HEIF", heic, joined(heic, box("uuid", xmp))});
    rows.push_back({"AVIF", avif, joined(avif, box("uuid", xmp))});
    rows.push_back(
        {"JPEG XL", jxl, joined(joined(jxl, box("Exif", std::string(4, '\0') + "MM")), box("xml ", "<x/>"))});
    rows.push_back({"JP2", jp2, joined(jp2, box("xml ", "<x/>")), false});
    rows.push_back({"raw JPEG 2000", j2k, inserted(j2k, after_siz, std::string_view("\xFF\x64\0\x08\0\x01hiya", 10))});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.plain.empty());
    const image_key plain = key_of(r.plain);
    const bool has_metadata = !r.with_metadata.empty();
    if (has_metadata) {
      EXPECT_EQ(key_of(r.with_metadata), plain);
    }
    if (!r.rest_readable) continue;
    const image_key motion = key_of(joined(r.plain, video));
    EXPECT_EQ(motion.samples, plain.samples);
    EXPECT_NE(motion.layout, plain.layout);
    EXPECT_NE(key_of(joined(r.plain, std::string_view("\0", 1))), plain) << "padding counts too";
    EXPECT_NE(key_of(joined(r.plain, video.substr(1))), motion);
    if (has_metadata) {
      EXPECT_EQ(key_of(joined(r.with_metadata, video)), motion);
    }
  }
}

// The rest handed over is exactly what follows the picture: no byte of the
// picture's own end (an end marker, a CRC, a trailer), and nothing at all
// when nothing follows.
TEST(ContentKey, TheRestIsExactlyTheBytesAfterThePicture) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba, 8, 1);
  const picture rgba2 = make_picture(37, 23, pixel_format::rgba, 8, 2);
  const std::string_view rest = "\xFF\xD9\0 what follows";
  const std::string tag("\0after end", 10);
  struct row {
    const char* name;
    decode_function decode;
    bytes file;
  };
  std::vector<row> rows = {
      {"JPEG", decode_jpeg, encode_jpeg(rgb, 90)},
      {"progressive JPEG", decode_jpeg, encode_jpeg(rgb, 90, true)},
      {"PNG", decode_png, encode_png(rgb)},
      {"interlaced PNG", decode_png, encode_png(rgb, {.interlaced = true})},
      {"GIF", decode_gif, encode_gif({make_picture(37, 23, pixel_format::palette)})},
      {"QOI", decode_qoi, encode_qoi(rgb)},
      {"WebP", decode_webp, encode_webp_lossy(rgb, 80)},
      {"animated WebP", decode_webp, encode_webp_animation({rgba, rgba2})},
      {"PNM", decode_pnm, encode_pnm(rgb)},
  };
  if (command_line_tools_available()) {
    rows.push_back({"raw JPEG 2000", decode_jpeg2000,
                    encode_with_tool(encode_png(rgb), "in.png", "opj_compress -n 3 -i {in} -o {out}", "out.j2k")});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const decoded plain = decode_with(r.decode, r.file);
    ASSERT_TRUE(plain.result.is_ok()) << plain.result.message();
    const decoded more = decode_with(r.decode, joined(r.file, rest));
    ASSERT_TRUE(more.result.is_ok()) << more.result.message();
    const std::string details(plain.sink.details.begin(), plain.sink.details.end());
    EXPECT_EQ(details.find(tag), std::string::npos);
    EXPECT_EQ(std::string(more.sink.details.begin(), more.sink.details.end()), details + tag + std::string(rest));
  }
}

// In a container, a box besides the picture's and its metadata (a motion
// photo's video box), and in HEIF an auxiliary image such as a depth map,
// count as coded data; the same boxes and images make the same picture.
TEST(ContentKey, ContainerBoxesAndAuxiliaryImagesCount) {
  VESKADOR_SKIP_WITHOUT_TOOLS();
  const std::string video_box = box("mpvd", "a video clip");
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const bytes png = encode_png(rgb);
  for (const auto& [command, output] :
       std::initializer_list<std::pair<const char*, const char*>>{{"heif-enc -q 80 {in} -o {out}", "out.heic"},
                                                                  {"cjxl -d 0 --container=1 {in} {out}", "out.jxl"},
                                                                  {"opj_compress -n 3 -i {in} -o {out}", "out.jp2"}}) {
    SCOPED_TRACE(output);
    const bytes file = encode_with_tool(png, "in.png", command, output);
    ASSERT_FALSE(file.empty());
    const image_key plain = key_of(file), with_video = key_of(joined(file, video_box));
    EXPECT_EQ(with_video.samples, plain.samples);
    EXPECT_NE(with_video.layout, plain.layout);
    EXPECT_NE(key_of(joined(file, box("mpvd", "another clip"))), with_video);
  }

  // The same colours over two alphas, the alpha made a depth map by its
  // auxiliary type: same picture, other depth. heif-enc writes a picture
  // with a side under 64 pixels, and its alpha, as a grid of one tile: the
  // depth map's data are then its tile's.
  const auto with_depth = [](const picture& pic) {
    bytes file = encode_with_tool(encode_png(pic), "in.png", "heif-enc -q 80 {in} -o {out}", "out.heic");
    const std::string_view alpha = "urn:mpeg:hevc:2015:auxid:1";
    const auto at = std::search(file.begin(), file.end(), alpha.begin(), alpha.end());
    EXPECT_NE(at, file.end()) << "heif-enc wrote no alpha image";
    if (at != file.end()) at[static_cast<std::ptrdiff_t>(alpha.size()) - 1] = '2';  // a depth map's type
    return file;
  };
  for (const auto& [width, height] : {std::pair{64u, 64u}, std::pair{37u, 23u}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const picture a = make_picture(width, height, pixel_format::rgba, 8, 1);
    picture b = a;
    for (std::size_t i = 3; i < b.samples.size(); i += 4) b.samples[i] = static_cast<std::uint8_t>(b.samples[i] ^ 0x5A);
    const bytes depth_a = with_depth(a), depth_b = with_depth(b);
    const image_key key_a = key_of(depth_a), key_b = key_of(depth_b);
    EXPECT_EQ(key_a.samples, key_b.samples);
    EXPECT_NE(key_a.layout, key_b.layout);
    EXPECT_EQ(key_of(joined(depth_a, box("uuid", xmp_uuid + "<x/>"))), key_a);
  }
}

// A GIF of `count` frames, `frame` again and again and then `last`: one
// frame's records repeated, so that a file whose whole decoding would take
// minutes is made at once and stays small.
bytes large_animation(std::size_t count, const picture& frame, const picture& last) {
  const bytes single = encode_gif({frame});
  const std::size_t table = single[10] & 0x80 ? 3u << ((single[10] & 7) + 1) : 0;
  const auto records = [&](const bytes& gif) {  // control block to image data, without the trailer
    return bytes(gif.begin() + 13 + static_cast<std::ptrdiff_t>(table), gif.end() - 1);
  };
  const bytes repeated = records(single), final = records(encode_gif({last}));
  bytes out(single.begin(), single.begin() + 13 + static_cast<std::ptrdiff_t>(table));
  for (std::size_t i = 0; i + 1 < count; ++i) out.insert(out.end(), repeated.begin(), repeated.end());
  out.insert(out.end(), final.begin(), final.end());
  out.push_back(0x3B);
  return out;
}

// 1,000 frames of 4096 x 4096 pixels take some two minutes to decode; only
// max_decoded_pixels of them are, and the frames past them count by their
// data: a file answers in seconds, and one that differs from another only in
// its last frame is still another picture. The seconds are processor time:
// a busy machine stretches the elapsed time (four busy loops beside the
// test made 5 s into 25) but not that, and the key is taken on this thread
// alone. (On Windows the C library's clock() counts elapsed time.)
TEST(ContentKey, FramesPastTheDecodingBudgetStillCount) {
  picture blank = make_picture(4096, 4096, pixel_format::palette);
  std::fill(blank.samples.begin(), blank.samples.end(), 0);
  picture dot = blank;
  dot.samples[4096 * 2048 + 2048] = 1;
  ASSERT_GT(std::uint64_t{4096} * 4096 * 1000, max_decoded_pixels * 10) << "the budget grew: use more frames";
  const bytes dotted = large_animation(1000, blank, dot);
  bytes commented = dotted;
  const std::uint8_t comment[] = {0x21, 0xFE, 3, 'h', 'i', '!', 0};
  commented.insert(commented.end() - 1, std::begin(comment), std::end(comment));

  const auto key = [](const bytes& data) {
    const std::clock_t start = std::clock();
    image_key out;
    const status s = key_of_data(data, out);
    EXPECT_TRUE(s.is_ok()) << s.message();
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 60.0);
    return out;
  };
  const image_key with_dot = key(dotted);
  EXPECT_EQ(key(commented), with_dot);
  EXPECT_NE(key(large_animation(1000, blank, blank)), with_dot);
}

// Files that once crashed, hung or fooled a decoder (found by the fuzz
// targets or by hand), kept in tests/data/crashes. Each is named
// <format>-<answer>-<what>, where the answer is key, none (not an image) or
// unreadable; "any" means that only an answer at all matters.
TEST(ContentKey, EveryRegressionFileGetsItsAnswer) {
  const fs::path folder = fs::path(VESKADOR_TEST_DATA) / "crashes";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::size_t first = name.find('-'), second = name.find('-', first + 1);
    ASSERT_NE(second, std::string::npos) << name;
    const std::string want = name.substr(first + 1, second - first - 1);
    ++files;
    image_key key;
    const status s = key_of_data(read_file(entry.path()), key);
    const bool refused = s.which() == status::code::not_recognised || s.which() == status::code::too_large;
    if (want == "key") {
      EXPECT_TRUE(s.is_ok()) << name << ": " << s.message();
    } else if (want == "none") {
      EXPECT_TRUE(refused) << name << ": " << s.message();
    } else if (want == "unreadable") {
      EXPECT_TRUE(!s.is_ok() && !refused) << name << ": " << s.message();
    } else {
      EXPECT_EQ(want, "any") << name;
    }
    EXPECT_EQ(key == image_key{}, !s.is_ok()) << name;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace veskador::testing
