// SPDX-License-Identifier: MIT
// sniff: tells a file's picture format from its first bytes, by the
// signatures and header checks of the format table
// (formats/format_table.hpp). Decoders assume they are only handed data
// that passed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "key/formats/format_table.hpp"

namespace veskador {

// How many leading bytes sniff_format looks at; fewer are fine for short
// files.
inline constexpr std::size_t sniff_size = 64;

// How many leading bytes of a file that begins with `head` (its first
// sniff_size bytes) sniff_format looks at: sniff_size, or more for a TIFF,
// whose first directory is looked at for the marks of a camera raw file
// (format_table.hpp, tiff_marks_extent).
std::size_t sniff_bytes(std::span<const std::uint8_t> head);

// The format whose signature `head` (the file's first bytes) carries, or
// none. Told from the first sniff_size bytes of `head`, except that a file
// those name TIFF is looked at again over sniff_bytes of them, as far as
// `head` holds them, for the marks of a raw file. So a caller that has
// read only sniff_size bytes and is told TIFF reads sniff_bytes and asks
// again.
image_format sniff_format(std::span<const std::uint8_t> head);

// The same over `rows` in place of the format table (format_rows_valid
// holds for them), for tests of how rows are walked.
image_format sniff_format(std::span<const std::uint8_t> head, std::span<const format_row> rows);

}  // namespace veskador
