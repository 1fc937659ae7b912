// SPDX-License-Identifier: MIT
// The decoders, one per format, each in its own file beside this one.
//
// Each is a decode_function (pixels.hpp, which holds the contract): it
// reads a whole file held in memory that sniff_format recognised as its
// format, and delivers to the sink what is listed beside it. "While the sink
// wants pixels" means until frame_sink::wants_pixels says no; what is left
// then goes to the sink as details, as named. What each delivers a frame as
// (pixel format, depth) is described at the top of its file.
#pragma once

#include <cstdint>
#include <span>

#include "key/formats/byte_source.hpp"
#include "key/formats/pixels.hpp"

namespace veskador {

// BMP: the picture; the format has one.
status decode_bmp(std::span<const std::uint8_t> data, frame_sink& sink);
// GIF: every frame while the sink wants pixels, then each frame left as its
// coded data with its frame parameters; the bytes after the trailer as
// bytes after the end.
status decode_gif(std::span<const std::uint8_t> data, frame_sink& sink);
// JPEG: the picture; what follows its end marker (a motion photo's video,
// a gain map, a multi-picture file's further images) as bytes after the end
// (after_picture.hpp).
status decode_jpeg(std::span<const std::uint8_t> data, frame_sink& sink);
// PNG: the default image; an APNG's later frames are not decoded, their
// chunks go to the sink as details; the bytes after IEND as bytes after
// the end.
status decode_png(std::span<const std::uint8_t> data, frame_sink& sink);
// TIFF: every page in file order, a frame each, while the sink wants
// pixels, then the file's bytes for the pages left.
status decode_tiff(std::span<const std::uint8_t> data, frame_sink& sink);
// WebP: a still picture; or every frame of an animation, composed on its
// canvas, while the sink wants pixels, then each frame left as its coded
// data with its frame parameters; the bytes after the RIFF chunk as bytes
// after the end.
status decode_webp(std::span<const std::uint8_t> data, frame_sink& sink);
// ICO and CUR: the first image (a PNG, or a bitmap with its AND mask); the
// data of the later images go to the sink as details.
status decode_ico(std::span<const std::uint8_t> data, frame_sink& sink);
// PBM, PGM, PPM (plain and raw) and PAM: the first picture of the file;
// what follows it, unless only whitespace, as bytes after the end.
status decode_pnm(std::span<const std::uint8_t> data, frame_sink& sink);
// QOI: the picture; the bytes after its end mark as bytes after the end.
status decode_qoi(std::span<const std::uint8_t> data, frame_sink& sink);
// HEIF (HEIC) and AVIF: the primary image, then the other top-level images
// while the sink wants pixels, then the file's bytes for the images left.
// Each delivered image's auxiliary images other than alpha (depth maps,
// gain maps) as coded data; top-level boxes other than the pictures' and
// metadata, and bytes after the last box (after_picture.hpp).
status decode_heif(std::span<const std::uint8_t> data, frame_sink& sink);
// Whether decode_heif decodes the primary image of `data` whole before its
// first row: always before libheif 1.19; from then on, all but a grid of
// more than one row of tiles with no rotation, mirroring or crop.
bool heif_decodes_whole_first(std::span<const std::uint8_t> data);
// JPEG XL (bare codestream or container): every displayed frame while the
// sink wants pixels, then the file's bytes for the frames left. In a
// container, boxes other than the codestream's and metadata, and bytes
// after the last box (after_picture.hpp).
status decode_jxl(std::span<const std::uint8_t> data, frame_sink& sink);
// JPEG 2000 (JP2 or raw codestream): the codestream's picture, every
// layer at full resolution. In a JP2, boxes other than the picture's and
// metadata, and bytes after the last box; after a raw codestream whose end
// can be told, the bytes after it (after_picture.hpp).
status decode_jpeg2000(std::span<const std::uint8_t> data, frame_sink& sink);
// Camera raw files, through LibRaw: the sensor data as unpacked, one frame
// for each raw image of the file while the sink wants pixels, then the
// file's bytes for the images left. A TIFF-shaped file that LibRaw does
// not take and that carries no more than a camera maker's name goes to
// decode_tiff instead.
status decode_raw(std::span<const std::uint8_t> data, frame_sink& sink);

// The decoders above that can read a file as they go instead of whole
// (see streaming_decode_function in pixels.hpp); the one above of the same
// format wraps its data in a memory_source and calls it (JPEG's shares all
// of its code, but hands libjpeg the data where they lie), but for WebP,
// whose decoder above hands the whole file to libwebp at once, and JPEG
// 2000, whose decoder above decodes a tiled picture whole where this one
// decodes it a band of tile rows at a time; both give the same answers.
status decode_bmp_streaming(const byte_source& source, frame_sink& sink);
status decode_gif_streaming(const byte_source& source, frame_sink& sink);
status decode_jpeg_streaming(const byte_source& source, frame_sink& sink);
status decode_png_streaming(const byte_source& source, frame_sink& sink);
status decode_pnm_streaming(const byte_source& source, frame_sink& sink);
status decode_qoi_streaming(const byte_source& source, frame_sink& sink);
status decode_tiff_streaming(const byte_source& source, frame_sink& sink);
status decode_webp_streaming(const byte_source& source, frame_sink& sink);
status decode_jpeg2000_streaming(const byte_source& source, frame_sink& sink);

// Not a format of its own: the bitmap of an icon or cursor image, which
// decode_ico hands to the BMP decoder's code. `dib` starts at its info
// header and holds the colour table, the colour picture and the AND mask
// (see bmp.cpp for how they are delivered). Corrupt when any part lies
// outside `dib`. See decode_function in pixels.hpp for the rest.
status decode_icon_bitmap(std::span<const std::uint8_t> dib, frame_sink& sink);

}  // namespace veskador
