// SPDX-License-Identifier: MIT
#include "scan/key_workers.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "platform/allocator.hpp"

namespace veskador {
namespace {

// A worker takes at most this many files at once, and no more than a
// quarter of its share of those waiting, so that no worker sits idle while
// another holds a file it has not begun: a tree of a dozen large photographs
// is taken one file at a time.
constexpr std::size_t most_taken_at_once = 16;

// How long take() waits for an answer before it calls its `waiting` again.
constexpr std::chrono::milliseconds waiting_pause{2};

// Whether the job this worker answers is of a folder on a share, and
// whether its wait in progress is counted in in_io_.
thread_local bool answering_on_share = false;
thread_local bool counted_wait = false;
thread_local bool thread_cache_dropped = false;

}  // namespace

key_workers::key_workers(key_provider& keys, first_rows_numbers& numbers, file_system& files, unsigned processors,
                         unsigned threads)
    : keys_(keys),
      numbers_(numbers),
      files_(files),
      processors_(std::max(processors, 1u)),
      workers_(std::max(threads, 1u)),
      window_(std::min<std::size_t>(workers_ * 64, 1024)) {
  // One a processor; the rest once a file of a share is queued, so that a
  // scan of local disk starts no thread it does not use.
  const std::size_t first = std::min(processors_, workers_);
  threads_.reserve(first);
  for (std::size_t i = 0; i < first; ++i) threads_.emplace_back([this] { work(); });
}

void key_workers::start_the_rest() {
  try {
    threads_.reserve(workers_);
    while (threads_.size() < workers_) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // As many as the system gives: fewer files in flight.
  } catch (const std::bad_alloc&) {
  }
}

bool key_workers::may_start() const {
  return (started_ < jobs_.size() || !asked_.empty()) && active_ - in_io_.load() < processors_;
}

void key_workers::io_wait_began() noexcept {
  // On local disk a file's operations take microseconds of the processor:
  // another worker would only compete for it.
  if (!answering_on_share) return;
  counted_wait = true;
  std::lock_guard lock(mutex_);
  ++in_io_;
  if (idle_ > 0 && may_start()) work_ready_.notify_one();
}

void key_workers::io_wait_ended() noexcept {
  if (!counted_wait) return;
  counted_wait = false;
  --in_io_;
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
  if (threads_.size() < workers_ &&
      std::any_of(files.begin(), files.end(), [](const file_ref& f) { return f.on_share; })) {
    start_the_rest();
  }
  std::size_t wake = 0;
  {
    std::lock_guard lock(mutex_);
    for (file_ref& file : files) {
      auto next = std::make_unique<job>();
      next->file = std::move(file);
      jobs_.push_back(std::move(next));
    }
    // As many as may start; each takes its share of the jobs.
    const std::size_t working = active_ - in_io_.load();
    if (working < processors_) wake = std::min(idle_, processors_ - working);
  }
  for (std::size_t i = 0; i < wake; ++i) work_ready_.notify_one();
}

key_workers::keyed_file key_workers::take(const std::function<void()>& waiting) {
  // Only this thread changes jobs_, so it may look at its front unlocked.
  job& oldest = *jobs_.front();
  while (!oldest.done.load()) {
    std::unique_lock lock(mutex_);
    if (started_ < jobs_.size() && !jobs_[started_]->file.on_share) {
      // Rather than wait, do a worker's part; but not one that waits for a
      // share's round trips, which a worker may start as soon as another
      // waits.
      job& next = *jobs_[started_++];
      lock.unlock();
      answer(next);
      continue;
    }
    // Set before the answer is looked at again: a worker that sets `done`
    // after this look sees that it is awaited and wakes this thread (both
    // are sequentially consistent).
    awaited_.store(&oldest);
    if (!waiting) {
      answer_ready_.wait(lock, [&] { return oldest.done.load(); });
    } else if (!answer_ready_.wait_for(lock, waiting_pause, [&] { return oldest.done.load(); })) {
      awaited_.store(nullptr);
      lock.unlock();
      waiting();
      continue;
    }
    awaited_.store(nullptr);
  }
  keyed_file taken{std::move(oldest.file), std::move(oldest.answer), std::move(oldest.whole_asked)};
  std::lock_guard lock(mutex_);
  jobs_.pop_front();
  --started_;
  if (looked_ > 0) --looked_;
  return taken;
}

key_workers::whole_key_ticket key_workers::ask_whole_key(file_ref file) {
  auto asked = std::make_shared<job>();
  asked->file = std::move(file);
  return ask(std::move(asked));
}

key_workers::whole_key_ticket key_workers::ask_whole_key(std::filesystem::path path) {
  auto asked = std::make_shared<job>();
  asked->path = std::move(path);
  return ask(std::move(asked));
}

key_workers::whole_key_ticket key_workers::ask(whole_key_ticket asked) {
  asked->whole = true;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(asked);
    ++asked_count_;
    wake = idle_ > 0 && active_ - in_io_.load() < processors_;
  }
  if (wake) work_ready_.notify_one();
  return asked;
}

key_answer key_workers::wait(const whole_key_ticket& ticket) {
  while (!ticket->done.load()) {
    std::unique_lock lock(mutex_);
    // With no worker it is taken here; else a worker takes it as soon as
    // it is done with its current file, while this thread, which is no
    // worker, only waits.
    if (threads_.empty()) {
      if (const auto waiting = std::find(asked_.begin(), asked_.end(), ticket); waiting != asked_.end()) {
        asked_.erase(waiting);
        --asked_count_;
        lock.unlock();
        answer(*ticket);
        continue;
      }
    }
    awaited_.store(ticket.get());
    answer_ready_.wait(lock, [&] { return ticket->done.load(); });
    awaited_.store(nullptr);
  }
  return ticket->answer;
}

void key_workers::answer_asked() {
  whole_key_ticket asked;
  {
    std::lock_guard lock(mutex_);
    if (asked_.empty()) return;
    asked = std::move(asked_.front());
    asked_.pop_front();
    --asked_count_;
  }
  answer(*asked);
}

key_answer key_workers::key_of(const job& next) {
  try {
    if (!next.whole) return keys_.first_rows_answer(next.file, numbers_);
    key_answer answer;
    if (next.path.empty()) {
      answer = keys_.whole_answer(next.file, numbers_);
    } else if (const std::optional<file_ref> again = files_.file_at(next.path)) {
      answer = keys_.whole_answer(*again, numbers_);
    } else {
      answer.what = key_answer::kind::unreadable;
      answer.reason = status::io_error("folder cannot be opened");
    }
    return answer;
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
  listen_for_io_waits(this);
  std::vector<job*> taken;
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || may_start(); });
    --idle_;
    if (stopping_) return;
    if (!asked_.empty()) {
      // A whole key the scan waits for, or soon will: before the queue.
      ++active_;
      lock.unlock();
      answer_asked();
      lock.lock();
      --active_;
      continue;
    }
    // The job objects stay where they are while the lock is released: only
    // take() removes jobs, and only once they are done.
    // A file of a share takes milliseconds, waiting: one at a time, so that
    // the files after it go to other workers.
    const std::size_t waiting = jobs_.size() - started_;
    const std::size_t count = jobs_[started_]->file.on_share
                                  ? 1
                                  : std::clamp<std::size_t>(waiting / (4 * processors_), 1, most_taken_at_once);
    taken.clear();
    for (std::size_t i = 0; i < count; ++i) taken.push_back(jobs_[started_++].get());
    ++active_;
    lock.unlock();
    for (job* next : taken) {
      answer(*next);
      // A whole key asked for meanwhile goes before the rest of the batch.
      if (asked_count_.load() > 0) answer_asked();
    }
    lock.lock();
    --active_;
  }
}

void key_workers::answer(job& next) {
  answering_on_share = next.file.on_share;
  if (answering_on_share && !thread_cache_dropped) {
    // One of many threads that wait for a share.
    drop_thread_cache();
    thread_cache_dropped = true;
  }
  next.answer = key_of(next);
  next.done.store(true);
  if (awaited_.load() == &next) {
    // Under the lock, so that the waiting thread is either before its last
    // look at `done` or already asleep.
    std::lock_guard wake(mutex_);
    answer_ready_.notify_one();
  }
}

}  // namespace veskador
