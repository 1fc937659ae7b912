// Fuzz target: any bytes through key_of_data, the entry point every file's
// content passes, so that every format's decoder and the digests are
// reached the way veskador reaches them.
#include <cstdlib>

#include "content_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskador::image_key key;
  const veskador::status s = veskador::key_of_data(std::span(data, size), key);
  // A key is 32 hexadecimal digits; anything else means a half-made answer.
  if (s.is_ok() && key.md5.size() != 32) std::abort();
  if (!s.is_ok() && !key.md5.empty()) std::abort();
  return 0;
}
