/*
 * Threads share one budget object: its mutex guards the counters, and its single condition
 * variable serves waiters with different conditions, so changes that may free one wake them all to
 * recheck. A decoding first counts its turn, then a reservation inside it adds its bytes.
 * Destruction in reverse order gives both back.
 */
#include "memory_budget.hpp"

#include <condition_variable>
#include <mutex>

namespace veskador {
namespace {

struct budget {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t limit = default_memory_budget;
  std::uint64_t held = 0;
  unsigned turns = 0;      // decodings under way
  bool alone = false;      // an over-budget reservation waits or is held
};

budget& the_budget() {
  static budget b;
  return b;
}

// Whether this thread is inside a decoding_turn.
thread_local bool in_turn = false;

}  // namespace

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
  if (bytes > b.limit) {
    if (!b.alone) {
      b.alone = alone_ = true;
      const unsigned mine = in_turn ? 1 : 0;
      // The thread's own turn is allowed for, as waiting for it to end would never finish.
      b.changed.wait(lock, [&] { return b.turns <= mine && b.held == 0; });
    }
  } else {
    // Comparing held with the limit first keeps the subtraction from wrapping after the limit was
    // lowered: held 50, limit 40 waits.
    b.changed.wait(lock, [&] { return b.held <= b.limit && bytes <= b.limit - b.held; });
  }
  b.held += bytes;
}

memory_reservation::~memory_reservation() {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    b.held -= bytes_;
    if (alone_) b.alone = false;
  }
  b.changed.notify_all();
}

}  // namespace veskador
