// SPDX-License-Identifier: MIT
// decoding_slots: at most one decoding per processor among the files that
// threads waiting for a share have read ahead.
//
// On a share the scan keeps many more files in flight than there are
// processors, each on a thread of its own, so that their round trips
// overlap; once read, they would all decode at once, each with its
// decoder's memory, and compete for the processors. A decoding_slot makes
// them take turns instead, in the order they asked.
#pragma once

namespace veskador {

// How many slots there are (at least one; unlimited until called). Meant
// for start-up.
void set_decoding_slots(unsigned slots);

// One slot, held until the object goes. Waits while every slot is taken;
// waiting threads are given slots in the order they asked. Taken while the
// thread holds no decoding_turn and no memory_reservation (it may hold a
// read_ahead_reservation): holders of slots wait for nothing that a thread
// waiting for one holds.
class decoding_slot {
 public:
  decoding_slot();
  ~decoding_slot();
  decoding_slot(const decoding_slot&) = delete;
  decoding_slot& operator=(const decoding_slot&) = delete;
};

}  // namespace veskador
