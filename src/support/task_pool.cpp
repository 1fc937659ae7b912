// SPDX-License-Identifier: MIT
#include "support/task_pool.hpp"

#include <algorithm>
#include <system_error>

namespace veskador {

task_pool::task_pool(unsigned threads) : size_(std::max(threads, 1u)) {}

task_pool::~task_pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  threads_.clear();  // joins
}

void task_pool::queue(std::function<void()> task) {
  // Only the queueing thread starts threads, so threads_ needs no lock.
  if (threads_.empty()) {
    try {
      threads_.reserve(size_);
      for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // As many as the system gave.
    }
  }
  if (threads_.empty()) {
    task();  // no thread at all: the caller runs its task itself
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void task_pool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace veskador
