// SPDX-License-Identifier: MIT
// Windows implementation of filter_standard_error: the C runtime's standard
// error (descriptor 2, which every library's fprintf(stderr, ...) goes
// through: the program and its static libraries share one runtime) becomes
// a pipe, read by a thread that writes what passes the filter to the
// original standard error.
//
// Windows has no fork, so the filter is a thread of the program: at a normal
// exit the pipe is closed and the thread passes on everything before the
// program ends; what a crashing program writes in its last moment may be
// lost with it.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "dialogue/stderr_filter.hpp"

namespace veskador {
namespace {

struct filter_thread {
  int original = -1;  // the original standard error
  std::thread thread;
};

filter_thread& running() {
  static filter_thread filter;
  return filter;
}

// Writes all of `text` to `fd`; failures are ignored, there is nowhere else
// to report them.
void write_out(int fd, std::string_view text) {
  while (!text.empty()) {
    const int n = _write(fd, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1 << 16)));
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void run_filter(int reader, int original) {
  stderr_filter filter;
  char buffer[4096];
  int n;
  while ((n = _read(reader, buffer, sizeof buffer)) > 0) {
    write_out(original, filter.pass(std::string_view(buffer, static_cast<std::size_t>(n))));
  }
  write_out(original, filter.finish());
  _close(reader);
}

// At exit: standard error becomes the original again, which closes the
// pipe, and the thread passes on what is left before the program ends.
void finish_filter() {
  filter_thread& filter = running();
  std::fflush(stderr);
  _dup2(filter.original, 2);
  filter.thread.join();
}

}  // namespace

void filter_standard_error() {
  static bool called = false;
  if (called) return;
  called = true;
  filter_thread& filter = running();
  const int original = _dup(2);
  if (original < 0) return;  // no standard error at all
  // The pipe carries the runtime's text-mode "\r\n" as it is; the original
  // descriptor must then add no "\r" of its own.
  _setmode(original, _O_BINARY);
  int ends[2];
  if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
    _close(original);
    return;
  }
  std::fflush(stderr);
  if (_dup2(ends[1], 2) != 0) {
    _close(ends[0]);
    _close(ends[1]);
    _close(original);
    return;
  }
  _close(ends[1]);
  _setmode(2, _O_TEXT);  // as it was: the libraries' "\n" still become "\r\n"
  filter.original = original;
  filter.thread = std::thread(run_filter, ends[0], original);
  std::atexit(finish_filter);
}

}  // namespace veskador
