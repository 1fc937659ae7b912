// SPDX-License-Identifier: MIT
// A libheif decoder for HEVC (HEIC) over libde265 that refuses damage.
//
// libheif's own libde265 decoder takes whatever picture libde265 hands out:
// it never reads libde265's warnings and stops quietly at its first error,
// so slice data damaged inside a file whose container is intact decodes to
// wrong pixels without a word. This one fails the decode instead, with the
// same planes as libheif's own for every stream libde265 decodes cleanly.
#pragma once

struct heif_decoder_plugin;

namespace veskador {

// The decoder, for heif_register_decoder_plugin after heif_init. It claims
// HEVC at a priority above libheif's built-in libde265 decoder, so that
// libheif chooses it for every HEVC image (grid tiles and alpha planes
// included), and nothing else. Its decode (decode_image for libheif 1.15,
// decode_next_image2 from 1.21 on) fails with heif_error_Decoder_plugin_error
// when libde265 reports any error or warning, outputs no picture or more
// than one, or marks the picture faulty; with
// heif_error_Memory_allocation_error when memory runs out.
const heif_decoder_plugin& strict_hevc_decoder();

}  // namespace veskador
