// SPDX-License-Identifier: MIT
#include "key/picture_numbers.hpp"

namespace veskador {

std::uint32_t picture_numbers::add(const image_key& key) {
  const image_key_hash hash;
  std::lock_guard lock(mutex_);
  const auto found = by_key_.find(hash(key), [&](std::uint32_t i) { return keys_[i] == key; });
  if (found) return *found;
  const std::uint32_t number = keys_.push_back(key);
  // Should the table not grow, the key stays unnamed at the end of the
  // store; the next add of it stores it again.
  by_key_.add(hash(key), number, [&](std::uint32_t i) { return hash(keys_[i]); });
  return number;
}

image_key picture_numbers::at(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  return keys_[number];
}

}  // namespace veskador
