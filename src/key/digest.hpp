// SPDX-License-Identifier: MIT
// digest: BLAKE3-256 over bytes fed in pieces of any size.
//
// One digest serves every purpose: the samples of a picture, everything
// else that tells two pictures apart, and a file's raw bytes. BLAKE3 is
// collision resistant (a forged match cannot be made, unlike with MD5) and
// several times faster than MD5 on large inputs, but only when it is fed
// large pieces: it hashes many 1 KiB chunks side by side with SIMD. Small
// pieces (a row of pixels, a field) are therefore gathered into a buffer
// and handed over in large blocks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace veskador {

using digest_bytes = std::array<std::uint8_t, 32>;

// One running digest. Feeding the bytes at once or in pieces gives the same
// result. Movable, not copyable. Digests may be made and fed on any number
// of threads at once, each object on one thread at a time.
class digest {
 public:
  digest();
  ~digest();
  digest(digest&&) noexcept;
  digest& operator=(digest&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // Adds an integer as 8 little-endian bytes, for length prefixes.
  void update_number(std::uint64_t value);

  // Ends the digest and returns its 32 bytes. The object may not be fed
  // afterwards.
  digest_bytes finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// The digest of `bytes` given whole: the same as a digest fed them, without
// gathering, so it allocates nothing.
digest_bytes digest_of(std::span<const std::uint8_t> bytes);

// The first 8 bytes of a digest as a number, for hash tables: a digest's
// bytes are already evenly spread.
inline std::uint64_t table_hash(const digest_bytes& bytes) {
  std::uint64_t hash;
  std::memcpy(&hash, bytes.data(), sizeof hash);
  return hash;
}

}  // namespace veskador
