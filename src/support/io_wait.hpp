// SPDX-License-Identifier: MIT
// io_wait: marks the stretches in which a thread waits for file operations
// (opening and reading a file) rather than for the processor, so that the
// code that runs the thread can start more work meanwhile.
//
// A file on local disk is read in microseconds; on a share each operation
// waits a round trip, and threads that only wait leave the processors idle.
// The thread's listener (none by default) hears when such a stretch begins
// and ends; it decides what to do about it.
#pragma once

namespace veskador {

class io_wait_listener {
 public:
  virtual ~io_wait_listener() = default;
  // On the thread that waits, before it starts waiting and after it is
  // done; never nested. Must not throw.
  virtual void io_wait_began() noexcept = 0;
  virtual void io_wait_ended() noexcept = 0;
};

// Sets the calling thread's listener (null: none); `listener` must outlive
// its use on the thread.
void listen_for_io_waits(io_wait_listener* listener);

// One stretch of waiting for file operations, from construction to
// destruction, told to the thread's listener. Stretches inside one another
// count as one.
class io_wait {
 public:
  io_wait();
  ~io_wait();
  io_wait(const io_wait&) = delete;
  io_wait& operator=(const io_wait&) = delete;
};

}  // namespace veskador
