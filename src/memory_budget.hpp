// memory_budget: keeps the whole-frame buffers of decoders that run at the
// same time within one budget.
//
// Most decoders stream rows, but some cannot: a progressive JPEG holds all
// its coefficients, WebP and interlaced PNG a whole frame. Two of those on
// two threads would double the memory a scan needs for one. A decoder that
// is about to allocate such a buffer takes a reservation for its size
// first, and waits while the others' reservations leave no room. A buffer
// larger than the whole budget is taken only when no other decoding is
// under way, and none starts until it is released.
#pragma once

#include <cstdint>

namespace veskador {

// Bytes that the reservations of all threads may hold together.
inline constexpr std::uint64_t default_memory_budget = std::uint64_t{64} << 20;

// Changes the budget for reservations made from now on.
void set_memory_budget(std::uint64_t bytes);

// One file being decoded, from its first byte to its key. Waits while a
// reservation larger than the budget is held or waiting for the decodings
// under way to end.
class decoding_turn {
 public:
  decoding_turn();
  ~decoding_turn();
  decoding_turn(const decoding_turn&) = delete;
  decoding_turn& operator=(const decoding_turn&) = delete;
};

// A share of the budget, held until the object goes. A thread holds at
// most one at a time, inside at most one decoding_turn.
class memory_reservation {
 public:
  // Waits until `bytes` fit beside what other reservations hold. Bytes
  // beyond the whole budget wait until this thread's decoding is the only
  // one (the others end; new ones wait), unless another such reservation is
  // already waiting for that, in which case they go at once rather than
  // wait on each other.
  explicit memory_reservation(std::uint64_t bytes);
  ~memory_reservation();
  memory_reservation(const memory_reservation&) = delete;
  memory_reservation& operator=(const memory_reservation&) = delete;

 private:
  std::uint64_t bytes_;
  bool alone_ = false;
};

}  // namespace veskador
