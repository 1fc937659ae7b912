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

// The format whose signature `head` (the file's first bytes) carries, or
// none.
image_format sniff_format(std::span<const std::uint8_t> head);

}  // namespace veskador
