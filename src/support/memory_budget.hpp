// SPDX-License-Identifier: MIT
// memory_budget: keeps the big buffers of the files being decoded at the
// same time within one budget.
//
// Most decoders stream rows, but some cannot: a progressive JPEG holds all
// its coefficients, WebP and interlaced PNG a whole frame. Two of those on
// two threads would double the memory a scan needs for one. A decoder that
// is about to allocate such a buffer takes a reservation for its size
// first, and waits while the others' reservations leave no room; so does
// the file's own content, when it is read whole before it is decoded (the
// formats decoded as they are read hold no more than a buffer of it). A
// need larger than the whole budget is met only when no other decoding is
// under way, and none starts until it is released.
//
// The budget follows the machine: room for every worker to decode a
// 12-megapixel photo at once, unless that would take more than a share of
// the memory the process may use; then decodings queue instead of swapping.
#pragma once

#include <cstdint>
#include <optional>

namespace veskador {

// The budget until set_memory_budget() is called, and the least that
// memory_budget_for() gives: below it, ordinary pictures would queue.
inline constexpr std::uint64_t default_memory_budget = std::uint64_t{64} << 20;

// What one worker holds while it decodes a 12-megapixel photo (4032 x 3024)
// the costliest way: a HEIC reserves 73,156,608 bytes (two RGB frames), a
// progressive JPEG 36,578,304 (4:2:0 coefficients), a lossy WebP 36,578,304
// (one RGB frame); the rest is room for the file itself.
inline constexpr std::uint64_t worker_memory_need = std::uint64_t{80} << 20;

// The budget may take at most 1/usable_memory_share of the usable memory.
inline constexpr std::uint64_t usable_memory_share = 4;

// The budget for `workers` decoding at once in a process that may use
// `usable` bytes (see memory_limit.hpp): worker_memory_need for each
// worker, at most a quarter of `usable`, at least default_memory_budget.
// With `usable` unknown it is default_memory_budget.
std::uint64_t memory_budget_for(unsigned workers, std::optional<std::uint64_t> usable);

// Changes the budget for reservations made from now on. Meant for start-up,
// before any reservation.
void set_memory_budget(std::uint64_t bytes);

// One file being decoded, from its first byte to its key. Waits while a
// reservation larger than the budget is held or waiting for the decodings
// under way to end. A thread takes at most one at a time, and takes it
// while it holds no reservation.
class decoding_turn {
 public:
  decoding_turn();
  ~decoding_turn();
  decoding_turn(const decoding_turn&) = delete;
  decoding_turn& operator=(const decoding_turn&) = delete;
};

// The bytes of files read ahead of their decoding, outside any turn (by
// threads waiting for a share's answers while others decode), are held
// within a budget of their own: read_ahead_budget in all, at most
// read_ahead_file_limit for one file (a larger one is read within its
// decoding turn, counted in the decoding budget).
inline constexpr std::uint64_t read_ahead_budget = std::uint64_t{32} << 20;
inline constexpr std::uint64_t read_ahead_file_limit = read_ahead_budget / 4;

// A share of the read-ahead budget, held until the object goes. Waits
// while the others' shares leave no room for `bytes`; a request larger
// than the whole budget waits until nothing else is held. Taken while the
// thread holds no decoding turn and no memory_reservation: holders of
// those never wait for read-ahead room, so a holder of this share may wait
// for a turn and reservations.
class read_ahead_reservation {
 public:
  explicit read_ahead_reservation(std::uint64_t bytes);
  ~read_ahead_reservation();
  read_ahead_reservation(const read_ahead_reservation&) = delete;
  read_ahead_reservation& operator=(const read_ahead_reservation&) = delete;

 private:
  std::uint64_t bytes_;
};

// A share of the budget, held until the object goes; it must go on the
// thread that made it.
//
// A thread may hold several at once (the file's bytes, then a decoder's
// frame), as long as it does not wait for anything else meanwhile, such as
// another thread's answer or a decoding_turn: the budget counts on every
// thread that holds bytes to release them without help.
//
// How a request for `bytes` is met, `mine` being what this thread holds:
// - mine + bytes within the budget, with room beside what all threads hold:
//   at once; but a thread that holds nothing yet also waits while a thread
//   that holds bytes waits for more, so that decodings under way finish
//   before new ones grow.
// - mine + bytes within the budget, without room: waits for room.
// - mine + bytes beyond the budget: waits until the bytes held are only
//   this thread's and its decoding is the only one (the others end; new
//   ones wait); if another such request already waits or is held, it goes
//   at once rather than wait on it.
// Threads that hold bytes never all wait, which would be for ever (each for
// room the others hold): when every one of them waits, one goes, over the
// budget, and the others wait for it to release.
class memory_reservation {
 public:
  explicit memory_reservation(std::uint64_t bytes);
  ~memory_reservation();
  memory_reservation(const memory_reservation&) = delete;
  memory_reservation& operator=(const memory_reservation&) = delete;

 private:
  std::uint64_t bytes_;
  bool alone_ = false;
};

}  // namespace veskador
