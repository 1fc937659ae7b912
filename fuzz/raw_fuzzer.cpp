// SPDX-License-Identifier: MIT
// Fuzz target: the camera raw decoder (LibRaw, and the TIFF decoder it
// hands refused TIFFs to), held to the decoder contract.
#include "checking_sink.hpp"
#include "key/formats/decoders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return veskador::fuzzing::fuzz_decoder(veskador::image_format::raw, veskador::decode_raw, data, size);
}
