// SPDX-License-Identifier: MIT
// key_workers: keys of files taken on worker threads, ahead of the scan's
// decisions, and handed back strictly in the order the files were queued.
//
// What a queued file gets is its answer as far as its first rows
// (key_provider::first_rows_answer): whole only when its first rows met
// another file's. The scan may also ask for the whole key of a file out
// of turn (ask_whole_key), which the next free worker takes before any
// queued file, and which the asking thread takes itself when it comes to
// wait for it and no worker has begun it.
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
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/file_system.hpp"
#include "key/key_provider.hpp"
#include "support/io_wait.hpp"

namespace veskador {

class key_workers : private io_wait_listener {
 public:
  // Takes keys from `keys`, which must outlive this object, on up to
  // `threads` threads (at least one), at most `processors` (at least one)
  // of them not waiting for file operations. Threads past `processors` are
  // started when the first file of a share is queued.
  // Files asked for by path are reached through `files`.
  key_workers(key_provider& keys, first_rows_numbers& numbers, file_system& files, unsigned processors,
              unsigned threads);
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

 private:
  struct job;

 public:
  // A whole key asked for out of turn, until its answer is taken.
  using whole_key_ticket = std::shared_ptr<job>;

  struct keyed_file {
    file_ref file;
    key_answer answer;
    whole_key_ticket whole;  // its whole key, when asked for ahead (look_ahead)
  };
  // The oldest queued file's answer, once there, with the file removed from
  // the queue; meanwhile the calling thread takes the keys of files no
  // worker has taken, and calls `waiting` now and then while it waits (to
  // ask for whole keys that later decisions will want). The queue must not
  // be empty.
  keyed_file take(const std::function<void()>& waiting = {});

  // Calls `look(file, answer, whole)` for each queued file whose answer is
  // there and was not looked at, in queue order, up to the first file
  // whose answer is not there yet; before take() hands them over. `look`
  // may set `whole` to a ticket of the file's whole key, which take() hands
  // over with it. From the queueing thread only.
  template <typename Look>
  void look_ahead(Look&& look) {
    // Only this thread changes jobs_; an answer is read once `done` says
    // it is set.
    for (; looked_ < jobs_.size() && jobs_[looked_]->done.load(); ++looked_) {
      look(jobs_[looked_]->file, jobs_[looked_]->answer, jobs_[looked_]->whole_asked);
    }
  }

  // Asks for the whole key of `file` (key_provider::whole_answer), ahead of
  // the files queued. From the queueing thread only.
  whole_key_ticket ask_whole_key(file_ref file);
  // The same for the file at `path`, reached anew (file_system::file_at) by
  // the thread that takes the job; unreadable when it cannot be reached.
  whole_key_ticket ask_whole_key(std::filesystem::path path);
  // The answer asked for with `ticket`, waiting for it (or taking it on
  // this thread when no worker has begun it); a picture's answer is whole.
  // From the queueing thread only.
  key_answer wait(const whole_key_ticket& ticket);

 private:
  struct job {
    file_ref file;
    std::filesystem::path path;      // of a file asked for by path, reached when the job is taken
    bool whole = false;              // its whole key (whole_answer), asked out of turn
    key_answer answer;               // set by the worker that took the job
    std::atomic<bool> done = false;  // answer set
    whole_key_ticket whole_asked;    // of a queued file: its whole key asked for ahead
  };

 private:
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
  // Takes the oldest whole key asked for that no thread has begun, if any.
  void answer_asked();
  // Hands a whole key asked for to a worker.
  whole_key_ticket ask(whole_key_ticket asked);
  // The answer `next` asks for; an exception (memory ran out) makes it
  // unreadable.
  key_answer key_of(const job& next);

  key_provider& keys_;
  first_rows_numbers& numbers_;
  file_system& files_;
  const std::size_t processors_;
  const std::size_t workers_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // jobs were queued, or stopping
  std::condition_variable answer_ready_;
  std::deque<std::unique_ptr<job>> jobs_;      // oldest first; changed only by the queueing thread
  std::deque<whole_key_ticket> asked_;         // whole keys asked for that no thread has begun
  std::atomic<std::size_t> asked_count_ = 0;   // asked_.size(), read without the lock
  std::size_t started_ = 0;                    // jobs_[0..started_) are taken by workers
  std::size_t looked_ = 0;                     // jobs_[0..looked_) were looked at (look_ahead)
  std::size_t idle_ = 0;                       // workers waiting for jobs
  std::size_t active_ = 0;                     // workers with jobs taken
  std::atomic<std::size_t> in_io_ = 0;         // of those, the ones in an io_wait
  std::atomic<const job*> awaited_ = nullptr;  // the job take() waits for
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace veskador
