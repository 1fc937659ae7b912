// SPDX-License-Identifier: MIT
// picture_numbers: the distinct picture keys met in one scan, each stored once
// and named by a number.
//
// The tables that refer to a picture (the copy of it that remains, the byte
// copies that decode to it) hold its 4-byte number instead of its 64-byte
// key: at hundreds of thousands of pictures, the scan's bookkeeping is
// dominated by what it keeps per picture. About 70 bytes a picture.
#pragma once

#include <cstdint>
#include <mutex>

#include "key/content_key.hpp"
#include "support/chunked_store.hpp"
#include "support/index_table.hpp"

namespace veskador {

class picture_numbers {
 public:
  // The number of `key`, which is added when new. Equal keys (both digests
  // equal) get the same number, different keys different numbers; numbers
  // are 0, 1, 2, ... in the order keys were first added. Safe from several
  // threads at once. Throws std::bad_alloc when memory runs out (or
  // std::length_error past 2^32 - 1 keys), adding nothing.
  std::uint32_t add(const image_key& key);

  // The key numbered `number`, a number that add returned. Safe from several
  // threads at once.
  image_key at(std::uint32_t number) const;

 private:
  mutable std::mutex mutex_;
  chunked_store<image_key, 4096> keys_;  // by number
  index_table by_key_;
};

}  // namespace veskador
