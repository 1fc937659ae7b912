#include "memory_budget.hpp"

#include <condition_variable>
#include <mutex>

namespace veskador {
namespace {

struct budget {
  std::mutex mutex;
  std::condition_variable released;
  std::uint64_t limit = default_memory_budget;
  std::uint64_t held = 0;
  unsigned holders = 0;
};

budget& the_budget() {
  static budget b;
  return b;
}

}  // namespace

void set_memory_budget(std::uint64_t bytes) {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    b.limit = bytes;
  }
  b.released.notify_all();
}

memory_reservation::memory_reservation(std::uint64_t bytes) : bytes_(bytes) {
  budget& b = the_budget();
  std::unique_lock lock(b.mutex);
  b.released.wait(lock, [&] { return b.holders == 0 || (b.held <= b.limit && bytes <= b.limit - b.held); });
  b.held += bytes;
  ++b.holders;
}

memory_reservation::~memory_reservation() {
  budget& b = the_budget();
  {
    std::lock_guard lock(b.mutex);
    b.held -= bytes_;
    --b.holders;
  }
  b.released.notify_all();
}

}  // namespace veskador
