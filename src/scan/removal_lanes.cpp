// SPDX-License-Identifier: MIT
#include "scan/removal_lanes.hpp"

#include <iterator>

namespace veskador {
namespace {

// Lanes kept in the map before the idle ones are forgotten.
constexpr std::size_t lanes_kept = 64;
// Pool threads working in one folder at most: two let the look-ups before
// a removal overlap the one under way; more only wait for the folder (on
// the latency bench at 5 ms, 1 took 1.30 s, 2 1.15 s, 4 1.22 s, 8 1.84 s).
constexpr unsigned lane_width = 2;

}  // namespace

std::future<copy_removal::outcome> removal_lanes::run(copy_removal removal) {
  if (lanes_.size() > lanes_kept) forget_idle();
  std::shared_ptr<lane>& found = lanes_[removal.file.folder.get()];
  if (!found) {
    found = std::make_shared<lane>();
    found->folder = removal.file.folder;
  }
  std::promise<copy_removal::outcome> promise;
  auto outcome = promise.get_future();
  bool start = false;
  {
    std::lock_guard lock(found->mutex);
    found->waiting.emplace_back(std::move(removal), std::move(promise));
    start = found->running < lane_width;
    if (start) ++found->running;
  }
  // The task holds its lane, whatever becomes of the map (or of this
  // object, should the scan end early: the pool runs its tasks to the end).
  if (start) pool_.run([&files = files_, l = found] { drain(files, *l); });
  return outcome;
}

void removal_lanes::drain(file_system& files, lane& l) {
  std::unique_lock lock(l.mutex);
  while (!l.waiting.empty()) {
    auto [removal, promise] = std::move(l.waiting.front());
    l.waiting.pop_front();
    lock.unlock();
    try {
      promise.set_value(remove_copy(files, removal));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
    lock.lock();
  }
  --l.running;
}

void removal_lanes::forget_idle() {
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    bool idle = false;
    {
      std::lock_guard lock(it->second->mutex);
      idle = it->second->running == 0 && it->second->waiting.empty();
    }
    it = idle ? lanes_.erase(it) : std::next(it);
  }
}

}  // namespace veskador
