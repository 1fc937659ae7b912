// SPDX-License-Identifier: MIT
#include "key/first_rows_numbers.hpp"

#include <new>

namespace veskador {

first_rows_numbers::added first_rows_numbers::add(const first_rows_key& key) {
  std::lock_guard lock(mutex_);
  const auto found =
      by_key_.find(table_hash(key.digest), [&](std::uint32_t i) { return keys_[i].digest == key.digest; });
  if (found) {
    if (!keys_[*found].met) {
      keys_[*found].met = true;
      try {
        newly_met_.push_back(*found);
        any_newly_met_.store(true);
      } catch (const std::bad_alloc&) {
        // Only a hint for taking whole keys ahead: lost, it costs time.
      }
    }
    return {*found, true};
  }
  const std::uint32_t number = keys_.push_back({key.digest, false});
  // Should the table not grow, the key stays unnamed at the end of the
  // store; the next add of it stores it again, as a key not met.
  by_key_.add(table_hash(key.digest), number, [&](std::uint32_t i) { return table_hash(keys_[i].digest); });
  return {number, false};
}

std::vector<std::uint32_t> first_rows_numbers::newly_met() {
  std::vector<std::uint32_t> taken;
  if (!any_newly_met_.load()) return taken;
  std::lock_guard lock(mutex_);
  taken.swap(newly_met_);
  any_newly_met_.store(false);
  return taken;
}

bool first_rows_numbers::met(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  return keys_[number].met;
}

}  // namespace veskador
