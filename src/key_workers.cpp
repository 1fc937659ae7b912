#include "key_workers.hpp"

#include <algorithm>
#include <exception>

namespace veskador {

key_workers::key_workers(key_source& keys, unsigned workers)
    : keys_(keys), window_(std::size_t{std::max(workers, 1u)} * 4) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) threads_.emplace_back([this] { work(); });
}

key_workers::~key_workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // joins
}

void key_workers::queue(std::filesystem::path file) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::make_unique<job>(job{{std::move(file), {}}, false}));
  }
  work_ready_.notify_one();
}

std::size_t key_workers::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

key_workers::keyed_file key_workers::take() {
  std::unique_lock lock(mutex_);
  answer_ready_.wait(lock, [this] { return jobs_.front()->done; });
  keyed_file taken = std::move(jobs_.front()->result);
  jobs_.pop_front();
  --started_;
  return taken;
}

key_answer key_workers::key_of(const std::filesystem::path& file) {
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
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [this] { return stopping_ || started_ < jobs_.size(); });
    if (stopping_) return;
    // The job object stays where it is while the lock is released: only
    // take() removes jobs, and only once they are done.
    job& next = *jobs_[started_++];
    lock.unlock();
    key_answer answer = key_of(next.result.file);
    lock.lock();
    next.result.answer = std::move(answer);
    next.done = true;
    answer_ready_.notify_all();
  }
}

}  // namespace veskador
