// digest: MD5, SHA-256 and BLAKE2b through OpenSSL's EVP interface, fed in
// pieces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veskador {

// One running digest. Feeding the bytes at once or in pieces gives the same
// result. Not copyable; each object owns its OpenSSL context.
class digest {
 public:
  enum class algorithm { md5, sha256, blake2b };
  static constexpr std::size_t max_size = 64;

  explicit digest(algorithm which);
  ~digest();
  digest(digest&&) noexcept;
  digest& operator=(digest&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // Adds an integer as 8 little-endian bytes, for length prefixes.
  void update_number(std::uint64_t value);

  // Ends the digest and returns its bytes (16 for MD5, 32 for SHA-256, 64
  // for BLAKE2b-512; the rest zero). The object may not be fed afterwards.
  std::array<std::uint8_t, max_size> finish();

 private:
  struct context_deleter {
    void operator()(void* ctx) const;
  };
  std::unique_ptr<void, context_deleter> ctx_;
};

// Lowercase hexadecimal, two characters a byte, high half first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace veskador
