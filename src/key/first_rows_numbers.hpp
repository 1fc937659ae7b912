// SPDX-License-Identifier: MIT
// first_rows_numbers: the distinct first-rows keys (first_rows.hpp) met in
// one scan, each stored once and named by a number, and whether more than
// one file had it.
//
// This is what lets a scan read most pictures only as far as their first
// rows: a file whose first-rows key no other file has had cannot be a copy
// of an earlier one, while a file whose key another file had first may be,
// and then takes its whole key at once, from the reading it is in the
// middle of. The scan's decisions keep to walk order on their own; this
// table only says early, on the threads that read, which files will need
// their whole keys. About 40 bytes a distinct key.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "key/first_rows.hpp"
#include "support/chunked_store.hpp"
#include "support/index_table.hpp"

namespace veskador {

class first_rows_numbers {
 public:
  struct added {
    std::uint32_t number = 0;  // the key's number: 0, 1, 2, ... in the order keys were first added
    bool met = false;          // the key had been added before, by this file or another
  };

  // Numbers `key`, adding it when new, and marks it met when it was not.
  // Equal keys get the same number. Safe from several threads at once.
  // Throws std::bad_alloc when memory runs out (std::length_error past
  // 2^32 - 1 keys), adding nothing.
  added add(const first_rows_key& key);

  // Whether the key numbered `number` (a number add gave) has been added
  // more than once so far. Safe from several threads at once.
  bool met(std::uint32_t number) const;

  // The numbers of the keys met for the first time since the last call,
  // in the order they were met. Safe from several threads at once.
  std::vector<std::uint32_t> newly_met();

 private:
  struct entry {
    digest_bytes digest{};
    bool met = false;
  };

  mutable std::mutex mutex_;
  chunked_store<entry, 4096> keys_;  // by number
  index_table by_key_;
  std::vector<std::uint32_t> newly_met_;
  std::atomic<bool> any_newly_met_ = false;  // newly_met_ is not empty, looked at without the lock
};

}  // namespace veskador
