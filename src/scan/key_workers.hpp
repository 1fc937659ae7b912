// SPDX-License-Identifier: MIT
// key_workers: keys of files taken on worker threads, ahead of the scan's
// decisions, and handed back strictly in the order the files were queued.
//
// The scan queues files in walk order and takes their answers in the same
// order; how many threads work and how far ahead they are changes nothing
// the scan does with the answers. Workers only read files (through
// key_provider::content_key); every file is closed before its answer is
// handed over. Most files of a tree take a few microseconds to answer (one
// small read shows they are no pictures), so threads meet as seldom as
// they can: files are queued in batches, a worker takes several at a time
// when many wait, the thread waiting for an answer takes keys itself while
// files wait that no worker has taken, and a thread is woken only when
// another waits for it.
//
// As many workers as there are processors work at once, plus one for each
// worker that waits for its file's operations (an io_wait): on local disk
// that is hardly ever, while on a share, where every operation waits a
// round trip, up to the thread limit are in flight at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "key/key_provider.hpp"
#include "support/io_wait.hpp"

namespace veskador {

class key_workers : private io_wait_listener {
 public:
  // Takes keys from `keys`, which must outlive this object, on up to
  // `threads` threads (at least one), at most `processors` (at least one)
  // of them not waiting for file operations. Threads past `processors` are
  // started when the first file of a share is queued.
  key_workers(key_provider& keys, unsigned processors, unsigned threads);
  // Stops the workers; answers not taken are dropped.
  ~key_workers();
  key_workers(const key_workers&) = delete;
  key_workers& operator=(const key_workers&) = delete;

  // Queues files, in order. Callers keep the queue within `window()`
  // entries, and queue more once it has fallen to half of that or less.
  // queue(), queued() and take() are called from one thread only.
  void queue(std::vector<file_ref> files);
  // Files queued whose answers have not been taken.
  std::size_t queued() const { return jobs_.size(); }
  // How many files the scan should keep queued for the workers to stay busy.
  std::size_t window() const { return window_; }

  struct keyed_file {
    file_ref file;
    key_answer answer;
  };
  // The oldest queued file's answer, once there, with the file removed from
  // the queue; meanwhile the calling thread takes the keys of files no
  // worker has taken. The queue must not be empty.
  keyed_file take();

 private:
  struct job {
    file_ref file;
    key_answer answer;               // set by the worker that took the job
    std::atomic<bool> done = false;  // answer set
  };

  void work();
  // Starts the threads beyond the first one per processor. Only the
  // queueing thread changes threads_.
  void start_the_rest();
  // Whether an idle worker may take jobs now. Under mutex_.
  bool may_start() const;
  void io_wait_began() noexcept override;
  void io_wait_ended() noexcept override;
  // Takes the key of `next` and hands it over.
  void answer(job& next);
  // The file's answer; an exception (memory ran out) makes it unreadable.
  key_answer key_of(const file_ref& file);

  key_provider& keys_;
  const std::size_t processors_;
  const std::size_t workers_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // jobs were queued, or stopping
  std::condition_variable answer_ready_;
  std::deque<std::unique_ptr<job>> jobs_;      // oldest first; changed only by the queueing thread
  std::size_t started_ = 0;                    // jobs_[0..started_) are taken by workers
  std::size_t idle_ = 0;                       // workers waiting for jobs
  std::size_t active_ = 0;                     // workers with jobs taken
  std::atomic<std::size_t> in_io_ = 0;         // of those, the ones in an io_wait
  std::atomic<const job*> awaited_ = nullptr;  // the job take() waits for
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace veskador
