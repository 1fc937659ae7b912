// SPDX-License-Identifier: MIT
#include "support/decoding_slots.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace veskador {
namespace {

// A thread waiting for a slot, woken alone when given one.
struct waiter {
  std::condition_variable wake;
  bool given = false;
};

struct slots {
  std::mutex mutex;
  unsigned count = UINT_MAX;
  unsigned taken = 0;
  std::deque<waiter*> waiting;  // oldest first
};

slots& the_slots() {
  static slots s;
  return s;
}

// Gives waiting threads the slots there are, oldest first. Under s.mutex:
// a waiter cannot leave, and take its condition variable with it, before
// the lock is released.
void give(slots& s) {
  while (!s.waiting.empty() && s.taken < s.count) {
    waiter* next = s.waiting.front();
    s.waiting.pop_front();
    ++s.taken;
    next->given = true;
    next->wake.notify_one();
  }
}

}  // namespace

void set_decoding_slots(unsigned count) {
  slots& s = the_slots();
  std::lock_guard lock(s.mutex);
  s.count = std::max(count, 1u);
  give(s);
}

decoding_slot::decoding_slot() {
  slots& s = the_slots();
  std::unique_lock lock(s.mutex);
  if (s.waiting.empty() && s.taken < s.count) {
    ++s.taken;
    return;
  }
  waiter me;
  s.waiting.push_back(&me);
  me.wake.wait(lock, [&] { return me.given; });
}

decoding_slot::~decoding_slot() {
  slots& s = the_slots();
  std::lock_guard lock(s.mutex);
  --s.taken;
  give(s);
}

}  // namespace veskador
