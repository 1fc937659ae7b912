// key_workers: keys of files taken on worker threads, ahead of the scan's
// decisions, and handed back strictly in the order the files were queued.
//
// The scan queues files in walk order and takes their answers in the same
// order; how many threads work and how far ahead they are changes nothing
// the scan does with the answers. Workers only read files (through
// key_source::content_key); every file is closed before its answer is
// handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "key_source.hpp"

namespace veskador {

class key_workers {
 public:
  // Starts `workers` threads (at least one) that take keys from `keys`,
  // which must outlive this object.
  key_workers(key_source& keys, unsigned workers);
  // Stops the workers; answers not taken are dropped.
  ~key_workers();
  key_workers(const key_workers&) = delete;
  key_workers& operator=(const key_workers&) = delete;

  // Queues a file. Callers keep the queue within `window()` entries.
  void queue(std::filesystem::path file);
  // Files queued whose answers have not been taken.
  std::size_t queued() const;
  // How many files the scan should keep queued for the workers to stay busy.
  std::size_t window() const { return window_; }

  struct keyed_file {
    std::filesystem::path file;
    key_answer answer;
  };
  // Waits for the oldest queued file's answer and removes the file from
  // the queue. The queue must not be empty.
  keyed_file take();

 private:
  struct job {
    keyed_file result;
    bool done = false;
  };

  void work();
  // The file's answer; an exception (memory ran out) makes it unreadable.
  key_answer key_of(const std::filesystem::path& file);

  key_source& keys_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // a job was queued, or stopping
  std::condition_variable answer_ready_;
  std::deque<std::unique_ptr<job>> jobs_;  // oldest first
  std::size_t started_ = 0;                // jobs_[0..started_) are taken by workers
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace veskador
