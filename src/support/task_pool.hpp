// SPDX-License-Identifier: MIT
// task_pool: a fixed number of threads that run tasks in the order they
// were handed in, for work that mostly waits (a share's round trips) and
// whose callers keep their own order of results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace veskador {

class task_pool {
 public:
  // A pool of `threads` threads (at least one), started when the first
  // task is queued: a pool that is never used costs no thread.
  explicit task_pool(unsigned threads);
  // Runs the tasks still queued, then stops the threads.
  ~task_pool();
  task_pool(const task_pool&) = delete;
  task_pool& operator=(const task_pool&) = delete;

  // Queues `task`; its result (or exception) comes through the future.
  // Called from one thread only (the one that made the pool).
  template <typename Task>
  std::future<std::invoke_result_t<Task>> run(Task task) {
    // Shared, since std::function must be copyable and a packaged task is not.
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task>()>>(std::move(task));
    auto result = packaged->get_future();
    queue([packaged] { (*packaged)(); });
    return result;
  }

 private:
  void queue(std::function<void()> task);
  void work();

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace veskador
