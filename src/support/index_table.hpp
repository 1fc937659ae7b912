// SPDX-License-Identifier: MIT
// index_table: finds values by content in a store that keeps them elsewhere
// (a chunked_store), for the scan's large tables.
//
// A hash table of 32-bit indices only: open addressing with linear probing,
// 4 bytes a slot, at most three quarters full, the slot count a power of
// two. The slots live in pages of their own (page_allocator), which go back
// to the system as soon as the table has moved to a larger array. It holds
// no values and no hashes; the caller hashes and compares through callbacks
// that read its store, so the table and the store stay consistent only as
// the caller keeps them (add each index once, never change a stored value's
// content). Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/page_allocator.hpp"

namespace veskador {

class index_table {
 public:
  // The index of a value equal to the one sought, whose hash is `hash`, or
  // nothing. `equals(index)` tells whether the stored value at `index`
  // equals the one sought; it is asked only about indices with slots on
  // `hash`'s probe path.
  template <typename Equals>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equals&& equals) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      if (equals(slot - 1)) return slot - 1;
    }
  }

  // Adds `index` (below UINT32_MAX), whose value hashes to `hash` and is
  // not in the table yet. `hash_of(i)` gives the hash of the value at any
  // index added before, for moving them to a larger table. Throws
  // std::bad_alloc when memory runs out, leaving the table unchanged.
  template <typename HashOf>
  void add(std::uint64_t hash, std::uint32_t index, HashOf&& hash_of) {
    if ((count_ + 1) * 4 > slots_.size() * 3) {
      slot_array larger(std::max<std::size_t>(16, slots_.size() * 2), 0);
      for (const std::uint32_t slot : slots_) {
        if (slot != 0) place(larger, hash_of(slot - 1), slot);
      }
      slots_.swap(larger);
    }
    place(slots_, hash, index + 1);
    ++count_;
  }

 private:
  using slot_array = std::vector<std::uint32_t, page_allocator<std::uint32_t>>;

  static void place(slot_array& slots, std::uint64_t hash, std::uint32_t slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }

  slot_array slots_;  // index + 1, or 0 for an empty slot
  std::size_t count_ = 0;
};

}  // namespace veskador
