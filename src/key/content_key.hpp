// SPDX-License-Identifier: MIT
// content_key: what a file holds, as far as telling pictures apart goes.
//
// A file's key is taken from its decoded samples, so the same picture gives
// the same key whatever its name, container, compression or metadata. The
// answer is one of three: a key, not_an_image (no format we read, or over
// the pixel limit), or unreadable (cannot be opened or read, its data are
// damaged, or memory ran out while it was decoded). An unreadable file never
// gets a key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/input_file.hpp"
#include "files/open_folder.hpp"
#include "key/digest.hpp"
#include "key/formats/pixels.hpp"
#include "key/sniff.hpp"
#include "support/status.hpp"

namespace veskador {

struct first_rows_key;  // first_rows.hpp

// Pictures with more pixels than this in any frame are not decoded: a guard
// against decompression bombs, checked from the header. Fuzz builds lower
// it (the instrumented code takes some 30 s for a picture at the full
// limit), so that the fuzzer's time goes to many inputs and a slow one
// stands out.
#ifdef VESKADOR_FUZZ_MAX_IMAGE_PIXELS
inline constexpr std::uint64_t max_image_pixels = VESKADOR_FUZZ_MAX_IMAGE_PIXELS;
#else
inline constexpr std::uint64_t max_image_pixels = 268'435'456;
#endif

// The pixels of all decoded frames of one file together: twice the pixel
// limit. Decoding and digesting one frame at the limit takes 1 to 2.5 s in
// the Release build on a two-core x86-64 (a PNG 1 s grey, 2.3 s RGB; GIF
// and WebP animations about 2 s), so a file of any number of frames costs
// at most about 5 s, where 1,000 WebP frames of 4096 x 4096 pixels in a
// 716 KB file took 114 s. Animations of some 250 frames of 1920 x 1080 are
// still decoded whole. Frames past the budget are compared by their coded
// data (see frame_sink::wants_pixels).
inline constexpr std::uint64_t max_decoded_pixels = 2 * max_image_pixels;

// Files larger than this are not read into memory; they count as unreadable.
// Only formats whose decoders need the whole file are read into memory (see
// format_row::decode_streaming); the others are read as they are decoded, and
// any size is read.
inline constexpr std::uint64_t max_file_bytes = std::uint64_t{2} << 30;

// Files up to this size are read whole in one read and decoded from
// memory, even in a format that can be decoded as it is read: a small
// picture's first rows are most of it, and one read costs less than the
// decoder's many small ones.
inline constexpr std::uint64_t small_file_bytes = std::uint64_t{64} << 10;

// The buffer the bytes of a file that is not read whole pass through for
// the digest of its bytes.
inline constexpr std::size_t file_digest_buffer = std::size_t{1} << 20;

struct image_key {
  // BLAKE3-256 of the first frame's samples. Collision resistant, so that
  // two different pictures cannot be made to share it on purpose.
  digest_bytes samples{};
  // BLAKE3-256 of everything else that makes two pictures differ when their
  // first frames' samples coincide: width, height, pixel format, bit depth,
  // palette, format details, the number of frames and the later frames
  // (decoded, or as coded data past max_decoded_pixels).
  digest_bytes layout{};

  bool operator==(const image_key&) const = default;
};

struct image_key_hash {
  std::size_t operator()(const image_key& key) const;
};

// What a file is, as far as it was read. A picture is first read as far as
// its first rows (first_rows.hpp), and whole only when its first-rows key
// meets another file's (see key_provider.hpp).
struct key_answer {
  enum class kind { image, not_an_image, unreadable };

  kind what = kind::not_an_image;
  image_key key;                 // set when what == image and whole
  bool whole = false;            // the key was taken (image only)
  std::uint32_t first_rows = 0;  // the number of its first-rows key (image only, see first_rows_numbers.hpp)
  // Its first rows were read (first_rows set), and its whole key, taken
  // because they met another file's, is not an image's (what, reason).
  bool whole_failed = false;
  // BLAKE3-256 of the file's bytes, when they were all read (image only):
  // a file of the same size and digest holds the same picture.
  digest_bytes content{};
  bool content_known = false;
  // An answer as far as its first rows (not whole) whose decode gave the
  // whole key all the same (a small picture): `key` holds it.
  bool whole_key_known = false;
  file_identity identity;  // the file as it was read (image only)
  status reason;           // why, when not an image or unreadable
};

// Whether a frame of `shape` may be decoded at all: corrupt when it is
// empty, too_large when it is over the pixel limit, else ok.
status frame_within_limit(const image_shape& shape);

// The bytes of one file, their format sniffed, decoded into `sink`: the
// decoder's status, or not_recognised when they are in no format read.
status decode_data(std::span<const std::uint8_t> data, frame_sink& sink);

// Takes the key of the bytes of one file. Ok with `out` filled, or the
// decoder's status: not_recognised or too_large (not an image), corrupt,
// unsupported or out_of_memory (unreadable).
status key_of_data(std::span<const std::uint8_t> data, image_key& out);

// A file read through once, already known to start like a picture: held
// whole when its format's decoder needs that, else kept open to be decoded
// from.
struct picture_file {
  image_format format = image_format::none;
  std::vector<std::uint8_t> data;  // the file's first bytes, then the whole file unless kept open
  input_file file;                 // open until read whole
  file_identity identity;          // the file as it was throughout the read
  digest_bytes raw_digest{};       // BLAKE3-256 of the file's raw bytes
  bool streaming = false;          // its format is decoded as the file is read
  // Whether it is decoded whole before its first row (decodes_whole_first),
  // where start_reading looked to choose how to read it; else unknown.
  std::optional<bool> whole_first;

  // Whether the file is decoded from `file` as it is read.
  bool kept_open() const;
  // The most bytes of memory finish_reading holds for it at once: the whole
  // file (and one byte), or the digest's buffer for a file kept open.
  std::uint64_t bytes_to_read() const;
};

// The read of a file in two stages, so that a caller can wait for memory
// between them, knowing how much the second holds:
// - start_reading opens `file` read-only through its folder and identifies
//   its format from its first bytes, which it leaves in `out.data` with the
//   file open in `out.file`;
// - finish_reading reads it through once for the digest of its bytes,
//   whole into `out.data` when its decoder needs that (closing it then),
//   making sure it did not change while read.
// Each returns nothing on success with `out` filled so far, or the final
// answer for a file that is no picture (without reading past its first
// bytes) or cannot be read, with the file closed and `out.data` empty.
// A file of at most `read_whole_up_to` bytes is read whole even when its
// format can be decoded as it is read.
std::optional<key_answer> start_reading(const file_ref& file, picture_file& out,
                                        std::uint64_t read_whole_up_to = small_file_bytes);
std::optional<key_answer> finish_reading(picture_file& out);

// Both stages at once.
std::optional<key_answer> read_picture_file(const file_ref& file, picture_file& out);

// Decodes a file that start_reading opened into `sink`: from its bytes in
// memory, or from the file kept open, a piece at a time; the decoder's status
// otherwise, and io_error when a file kept open changed since it was
// first read (which needs no finish_reading: a decoder that stops early
// reads only what it needs).
status decode_file(const picture_file& file, frame_sink& sink);

// Decodes `file` for its first-rows key into `rows` and stops there, unless
// those rows are its whole first frame (a small one counts whole, see
// first_rows_whole_frame_pixels): then it decodes on to the end, and
// `whole` gets its whole key's answer as key_of_file gives it (nothing when
// the rest of it does not make one: the whole decode tells why). The
// decoder's status otherwise, as first_rows_of_file.
status first_rows_or_whole_key(const picture_file& file, first_rows_key& rows, std::optional<key_answer>& whole);

// What a decoder's status `s` (not ok) means for a file: not_an_image when
// it is in no format read or over a limit its header states, else
// unreadable (damage, an unsupported variant, the system, memory).
key_answer answer_from_decoder(status s);

// The key of a file read by read_picture_file: an image answer with the
// file's identity, or the decoder's refusal (unreadable when memory runs
// out; it never throws). A file kept open is decoded from it, a piece at a
// time, and is unreadable when it changed since it was first read.
// With `rows`, the first-rows key of the file is taken from the same decode
// into it (first_rows.hpp); a file whose first rows cannot be had is
// unreadable then.
key_answer key_of_file(const picture_file& file, first_rows_key* rows = nullptr);

}  // namespace veskador
