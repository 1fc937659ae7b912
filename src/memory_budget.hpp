// memory_budget: keeps the whole-frame buffers of decoders that run at the
// same time within one budget.
//
// Most decoders stream rows, but some cannot: a progressive JPEG holds all
// its coefficients, WebP and interlaced PNG a whole frame. Two of those on
// two threads would double the memory a scan needs for one. A decoder that
// is about to allocate such a buffer takes a reservation for its size
// first, and waits while the others' reservations leave no room.
#pragma once

#include <cstdint>

namespace veskador {

// Bytes that the reservations of all threads may hold together.
inline constexpr std::uint64_t default_memory_budget = std::uint64_t{64} << 20;

// Changes the budget for reservations made from now on.
void set_memory_budget(std::uint64_t bytes);

// A share of the budget, held until the object goes.
class memory_reservation {
 public:
  // Waits until `bytes` fit beside what other reservations hold, or until
  // no other reservation is held at all: a picture larger than the whole
  // budget is still decoded, alone. A thread may hold one reservation at a
  // time (a second would wait on itself).
  explicit memory_reservation(std::uint64_t bytes);
  ~memory_reservation();
  memory_reservation(const memory_reservation&) = delete;
  memory_reservation& operator=(const memory_reservation&) = delete;

 private:
  std::uint64_t bytes_;
};

}  // namespace veskador
