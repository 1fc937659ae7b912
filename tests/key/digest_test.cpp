// SPDX-License-Identifier: MIT
// The digest: BLAKE3-256 as published, whatever the pieces it is fed in.
#include "key/digest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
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

// First in this file: BLAKE3 finds the processor's features on its first
// hash, so this holds only while nothing in the process has hashed yet (as
// when ctest runs each test alone). Two threads start hashing at the same
// moment, both digests whole and fed in pieces; under ThreadSanitizer a
// detection that both threads write is reported and the test fails.
TEST(Digest, TwoThreadsHashingFirstAtOnce) {
  const std::vector<std::uint8_t> bytes = counting_bytes(102400);
  const std::string expected = "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085";
  // A spinning start, not a std::latch: MinGW's libstdc++ waits for one
  // without a futex and, under Wine, now and then misses the wake-up.
  std::atomic<int> arrived = 0;
  std::string whole[2], pieces[2];
  {
    std::jthread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::jthread([&, t] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        whole[t] = hex(digest_of(bytes));
        digest d;
        d.update(std::span(bytes).first(1000));
        d.update(std::span(bytes).subspan(1000));
        pieces[t] = hex(d.finish());
      });
    }
  }
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(whole[t], expected);
    EXPECT_EQ(pieces[t], expected);
  }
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
