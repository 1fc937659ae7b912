// SPDX-License-Identifier: MIT
// Fuzz target: any bytes through key_of_data, the entry point every file's
// content passes, so that every format's decoder and the digests are
// reached the way veskador reaches them.
#include <cstdlib>

#include "key/content_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskador::image_key key;
  const veskador::status s = veskador::key_of_data(std::span(data, size), key);
  // A refusal leaves no half-made key behind.
  if (!s.is_ok() && key != veskador::image_key{}) std::abort();
  return 0;
}
