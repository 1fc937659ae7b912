// SPDX-License-Identifier: MIT
// chunked_store: an append-only sequence of values held in chunks of a fixed
// number of values, for tables of a scan that grow with the tree.
//
// A stored value never moves, and growing never copies what is stored (as a
// vector's doubling does, which briefly holds both copies): memory grows by
// one chunk at a time, and only the part of the last chunk in use is
// touched, the chunks being pages of their own (page_allocator). Values are
// named by their 32-bit index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/page_allocator.hpp"

namespace veskador {

template <typename T, std::size_t chunk_values>
class chunked_store {
 public:
  // The largest number of values; every index fits in 32 bits with one
  // value to spare, which index_table uses for "empty".
  static constexpr std::uint32_t max_size = UINT32_MAX - 1;

  std::uint32_t size() const { return size_; }

  // Appends `value` and returns its index. Throws std::bad_alloc when
  // memory runs out and std::length_error past max_size values; the store
  // is unchanged then.
  std::uint32_t push_back(const T& value) {
    if (size_ == max_size) throw std::length_error("chunked_store is full");
    if (size_ % chunk_values == 0) {
      chunk_type chunk;
      chunk.reserve(chunk_values);
      chunk.push_back(value);
      chunks_.push_back(std::move(chunk));
    } else {
      chunks_.back().push_back(value);  // within the reserved size: no reallocation
    }
    return size_++;
  }

  // The value at `index`, which must be below size().
  T& operator[](std::uint32_t index) { return chunks_[index / chunk_values][index % chunk_values]; }
  const T& operator[](std::uint32_t index) const { return chunks_[index / chunk_values][index % chunk_values]; }

 private:
  using chunk_type = std::vector<T, page_allocator<T>>;
  std::vector<chunk_type> chunks_;
  std::uint32_t size_ = 0;
};

}  // namespace veskador
