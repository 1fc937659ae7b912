// SPDX-License-Identifier: MIT
#include "key/digest.hpp"

#include <blake3.h>

#include <vector>

#if defined(VESKADOR_VALGRIND)
#include <valgrind/memcheck.h>
#endif

namespace veskador {
namespace {

// In the valgrind build, memcheck checks every byte a digest is fed: a key
// formed from memory nobody wrote is reported where the bytes come in, with
// where that memory came from, not later at some comparison of digests.
// Outside valgrind the check costs a few instructions.
void check_written([[maybe_unused]] std::span<const std::uint8_t> bytes) {
#if defined(VESKADOR_VALGRIND)
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(bytes.data(), bytes.size());
#endif
}

// Pieces smaller than this are gathered before they reach BLAKE3; larger
// ones go straight through. Measured on 36 MB of samples: 12 KB pieces
// hash at about 1.4 GB/s, pieces of 256 KiB and more at over 6 GB/s.
constexpr std::size_t gather_bytes = 256 * 1024;

// BLAKE3 finds the processor's SIMD features on its first hash and keeps
// them in a plain global, which two threads hashing first at once would
// both write. Every hasher here starts through this: the first caller
// hashes a byte while any other waits, so the features are written once,
// before any other thread reads them.
void init_hasher(blake3_hasher& hasher) {
  static const bool features_found = [] {
    blake3_hasher probe;
    blake3_hasher_init(&probe);
    const std::uint8_t byte = 0;
    blake3_hasher_update(&probe, &byte, 1);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&probe, out, sizeof out);
    return true;
  }();
  (void)features_found;
  blake3_hasher_init(&hasher);
}

}  // namespace

struct digest::state {
  blake3_hasher hasher;
  std::vector<std::uint8_t> pending;  // bytes not yet handed to the hasher

  void flush() {
    if (pending.empty()) return;
    blake3_hasher_update(&hasher, pending.data(), pending.size());
    pending.clear();
  }
};

digest::digest() : state_(std::make_unique<state>()) { init_hasher(state_->hasher); }

digest::~digest() = default;
digest::digest(digest&&) noexcept = default;
digest& digest::operator=(digest&&) noexcept = default;

void digest::update(std::span<const std::uint8_t> bytes) {
  check_written(bytes);
  state& s = *state_;
  if (bytes.size() >= gather_bytes) {
    s.flush();
    blake3_hasher_update(&s.hasher, bytes.data(), bytes.size());
    return;
  }
  if (s.pending.capacity() == 0) s.pending.reserve(gather_bytes);
  if (s.pending.size() + bytes.size() > gather_bytes) s.flush();
  s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
}

void digest::update_number(std::uint64_t value) {
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(le);
}

digest_bytes digest::finish() {
  state_->flush();
  digest_bytes out{};
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

digest_bytes digest_of(std::span<const std::uint8_t> bytes) {
  check_written(bytes);
  blake3_hasher hasher;
  init_hasher(hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  digest_bytes out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

}  // namespace veskador
