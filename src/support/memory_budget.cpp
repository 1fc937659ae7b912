// SPDX-License-Identifier: MIT
#include "support/memory_budget.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace veskador {
namespace {

struct budget {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t limit = default_memory_budget;
  std::uint64_t held = 0;
  unsigned turns = 0;            // decodings under way
  bool alone = false;            // an over-budget reservation waits or is held
  unsigned holders = 0;          // threads that hold bytes
  unsigned waiting_holders = 0;  // of those, the ones waiting for more
  std::uint64_t ahead_held = 0;  // bytes read ahead of decoding
  unsigned ahead_waiting = 0;
  std::condition_variable ahead_changed;
};

budget& the_budget() {
  static budget b;
  return b;
}

// Whether this thread is inside a decoding_turn, and the bytes its
// reservations hold.
thread_local bool in_turn = false;
thread_local std::uint64_t mine = 0;

}  // namespace

std::uint64_t memory_budget_for(unsigned workers, std::optional<std::uint64_t> usable) {
  if (!usable) return default_memory_budget;
  const std::uint64_t wanted = std::uint64_t{workers} * worker_memory_need;  // below 2^59
  return std::max(default_memory_budget, std::min(wanted, *usable / usable_memory_share));
}

void set_memory_budget(std::uint64_t bytes) {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    b.limit = bytes;
  }
  b.changed.notify_all();
}

decoding_turn::decoding_turn() {
  budget& b = the_budget();
  std::unique_lock lock(b.mutex);
  b.changed.wait(lock, [&] { return !b.alone; });
  ++b.turns;
  in_turn = true;
}

decoding_turn::~decoding_turn() {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    --b.turns;
    in_turn = false;
  }
  b.changed.notify_all();
}

memory_reservation::memory_reservation(std::uint64_t bytes) : bytes_(bytes) {
  budget& b = the_budget();
  std::unique_lock lock(b.mutex);
  const bool holding = mine > 0;
  const bool over = bytes > b.limit || mine > b.limit - bytes;
  if (!over || !b.alone) {
    alone_ = over;
    if (over) b.alone = true;
    const unsigned my_turns = in_turn ? 1 : 0;
    const auto room = [&] {
      if (over) return b.held == mine && b.turns <= my_turns;
      return b.held <= b.limit && bytes <= b.limit - b.held && (holding || b.waiting_holders == 0);
    };
    if (!room()) {
      // Waiting while holding bytes: counted, so that the holders never
      // all wait on one another.
      if (holding) ++b.waiting_holders;
      b.changed.wait(lock, [&] { return room() || (holding && b.waiting_holders == b.holders); });
      if (holding) {
        --b.waiting_holders;
        b.changed.notify_all();  // new requests may go once no holder waits
      }
    }
  }
  b.held += bytes;
  if (!holding && bytes > 0) ++b.holders;
  mine += bytes;
}

memory_reservation::~memory_reservation() {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    b.held -= bytes_;
    mine -= bytes_;
    if (bytes_ > 0 && mine == 0) --b.holders;
    if (alone_) b.alone = false;
  }
  b.changed.notify_all();
}

read_ahead_reservation::read_ahead_reservation(std::uint64_t bytes) : bytes_(bytes) {
  budget& b = the_budget();
  std::unique_lock lock(b.mutex);
  const auto room = [&] { return b.ahead_held == 0 || b.ahead_held + bytes <= read_ahead_budget; };
  if (!room()) {
    ++b.ahead_waiting;
    b.ahead_changed.wait(lock, room);
    --b.ahead_waiting;
  }
  b.ahead_held += bytes;
}

read_ahead_reservation::~read_ahead_reservation() {
  budget& b = the_budget();
  bool waiting = false;
  {
    std::lock_guard lock(b.mutex);
    b.ahead_held -= bytes_;
    waiting = b.ahead_waiting > 0;
  }
  if (waiting) b.ahead_changed.notify_all();
}

}  // namespace veskador
