// SPDX-License-Identifier: MIT
// removal_lanes: removals of later copies on a share, run on a pool's
// threads while the scan goes on: two at a time in each folder, taken
// in the order they were asked for, and as many folders at once as the
// pool has threads.
//
// A system removes one name at a time from a folder (a POSIX kernel holds
// the folder locked through each removal's round trip), so removals in one
// folder on many threads would only hold those threads waiting; two at
// once let the look-ups before each removal overlap the one under way,
// while the folders after it go on at the same time.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "files/file_system.hpp"
#include "scan/copy_removal.hpp"
#include "support/task_pool.hpp"

namespace veskador {

class removal_lanes {
 public:
  // Removes through `files` on `pool`'s threads; `files` must outlive
  // every removal started, `pool` this object.
  removal_lanes(file_system& files, task_pool& pool) : files_(files), pool_(pool) {}

  // Queues `removal` (see remove_copy) behind the earlier ones of its
  // folder; the future gives its outcome. Called from one thread only.
  std::future<copy_removal::outcome> run(copy_removal removal);

 private:
  struct lane {
    folder_ptr folder;  // held, so that the key below names it while the lane is in the map
    std::mutex mutex;
    std::deque<std::pair<copy_removal, std::promise<copy_removal::outcome>>> waiting;
    unsigned running = 0;  // pool threads working through `waiting`
  };

  // Runs the lane's removals through `files` until none waits.
  static void drain(file_system& files, lane& l);
  // Forgets the lanes with nothing to do, once there are many.
  void forget_idle();

  file_system& files_;
  task_pool& pool_;
  std::unordered_map<const open_folder*, std::shared_ptr<lane>> lanes_;
};

}  // namespace veskador
