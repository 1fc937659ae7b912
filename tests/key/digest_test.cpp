// SPDX-License-Identifier: MIT
// The digest: BLAKE3-256 as published, whatever the pieces it is fed in.
#include "key/digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veskador {
namespace {

// Lowercase hexadecimal, as the published vectors are written.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  // The input of BLAKE3's published test vectors: byte i is i mod 251.
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST(Digest, MatchesBlake3TestVectors) {
  const struct {
    std::size_t length;
    const char* hex;
  } vectors[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  for (const auto& v : vectors) {
    digest d;
    d.update(counting_bytes(v.length));
    EXPECT_EQ(hex(d.finish()), v.hex) << v.length;
    EXPECT_EQ(hex(digest_of(counting_bytes(v.length))), v.hex) << v.length;
  }
}

TEST(Digest, PiecesOfAnySizeGiveTheWholeDigest) {
  // Sizes below, at and above the gathering block, mixed.
  const std::vector<std::uint8_t> bytes = counting_bytes(3'000'000);
  const std::size_t pattern[] = {1, 7, 12'288, 262'143, 262'144, 262'145, 1'000'000, 3};
  digest d;
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(pattern[i % std::size(pattern)], bytes.size() - at);
    d.update(std::span(bytes).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(d.finish(), digest_of(bytes));
}

}  // namespace
}  // namespace veskador
