// SPDX-License-Identifier: MIT
#include "key/first_rows_numbers.hpp"

namespace veskador {

first_rows_numbers::added first_rows_numbers::add(const first_rows_key& key) {
  std::lock_guard lock(mutex_);
  const auto found =
      by_key_.find(table_hash(key.digest), [&](std::uint32_t i) { return keys_[i].digest == key.digest; });
  if (found) {
    keys_[*found].met = true;
    return {*found, true};
  }
  const std::uint32_t number = keys_.push_back({key.digest, false});
  // Should the table not grow, the key stays unnamed at the end of the
  // store; the next add of it stores it again, as a key not met.
  by_key_.add(table_hash(key.digest), number, [&](std::uint32_t i) { return table_hash(keys_[i].digest); });
  return {number, false};
}

bool first_rows_numbers::met(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  return keys_[number].met;
}

}  // namespace veskador
