// SPDX-License-Identifier: MIT
#include "scan/key_workers.hpp"

#include <algorithm>
#include <exception>

namespace veskador {
namespace {

// A worker takes at most this many files at once, and no more than a
// quarter of its share of those waiting, so that no worker sits idle while
// another holds a file it has not begun: a tree of a dozen large photographs
// is taken one file at a time.
constexpr std::size_t most_taken_at_once = 16;

}  // namespace

key_workers::key_workers(key_provider& keys, unsigned workers)
    : keys_(keys), workers_(std::max(workers, 1u)), window_(workers_ * 64) {
  for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

key_workers::~key_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // joins
}

void key_workers::queue(std::vector<file_ref> files) {
  if (files.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    for (file_ref& file : files) {
      auto next = std::make_unique<job>();
      next->file = std::move(file);
      jobs_.push_back(std::move(next));
    }
    wake = idle_ > 0;
  }
  if (wake) work_ready_.notify_all();
}

key_workers::keyed_file key_workers::take() {
  // Only this thread changes jobs_, so it may look at its front unlocked.
  job& oldest = *jobs_.front();
  while (!oldest.done.load()) {
    std::unique_lock lock(mutex_);
    if (started_ < jobs_.size()) {
      // Rather than wait, do a worker's part.
      job& next = *jobs_[started_++];
      lock.unlock();
      answer(next);
      continue;
    }
    // Set before the answer is looked at again: a worker that sets `done`
    // after this look sees that it is awaited and wakes this thread (both
    // are sequentially consistent).
    awaited_.store(&oldest);
    answer_ready_.wait(lock, [&] { return oldest.done.load(); });
    awaited_.store(nullptr);
  }
  keyed_file taken{std::move(oldest.file), std::move(oldest.answer)};
  std::lock_guard lock(mutex_);
  jobs_.pop_front();
  --started_;
  return taken;
}

key_answer key_workers::key_of(const file_ref& file) {
  try {
    return keys_.content_key(file);
  } catch (const std::exception& e) {
    // Out of memory, most likely: the file stays, as one that could not be
    // read.
    key_answer answer;
    answer.what = key_answer::kind::unreadable;
    answer.reason = status::unsupported(e.what());
    return answer;
  }
}

void key_workers::work() {
  std::vector<job*> taken;
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || started_ < jobs_.size(); });
    --idle_;
    if (stopping_) return;
    // The job objects stay where they are while the lock is released: only
    // take() removes jobs, and only once they are done.
    const std::size_t waiting = jobs_.size() - started_;
    const std::size_t count = std::clamp<std::size_t>(waiting / (4 * workers_), 1, most_taken_at_once);
    taken.clear();
    for (std::size_t i = 0; i < count; ++i) taken.push_back(jobs_[started_++].get());
    lock.unlock();
    for (job* next : taken) answer(*next);
    lock.lock();
  }
}

void key_workers::answer(job& next) {
  next.answer = key_of(next.file);
  next.done.store(true);
  if (awaited_.load() == &next) {
    // Under the lock, so that the waiting thread is either before its last
    // look at `done` or already asleep.
    std::lock_guard wake(mutex_);
    answer_ready_.notify_one();
  }
}

}  // namespace veskador
