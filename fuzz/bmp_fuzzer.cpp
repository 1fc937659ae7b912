// SPDX-License-Identifier: MIT
// Fuzz target: the project's own BMP decoder, held to the decoder contract.
#include "checking_sink.hpp"
#include "key/formats/decoders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskador::fuzzing::fuzz_decoder(veskador::image_format::bmp, veskador::decode_bmp, data, size);
}
