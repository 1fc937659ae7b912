// SPDX-License-Identifier: MIT
#include "support/io_wait.hpp"

namespace veskador {
namespace {

thread_local io_wait_listener* listener = nullptr;
thread_local unsigned depth = 0;

}  // namespace

void listen_for_io_waits(io_wait_listener* l) { listener = l; }

io_wait::io_wait() {
  if (depth++ == 0 && listener != nullptr) listener->io_wait_began();
}

io_wait::~io_wait() {
  if (--depth == 0 && listener != nullptr) listener->io_wait_ended();
}

}  // namespace veskador
