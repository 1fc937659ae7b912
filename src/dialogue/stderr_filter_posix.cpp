// SPDX-License-Identifier: MIT
// POSIX implementation of filter_standard_error: standard error becomes a
// pipe, read by a process forked for it that writes what passes the filter
// to the original standard error.
//
// A process, not a thread: when the program dies (a sanitizer's report, an
// abort), a thread of its own would die with it before passing on the last
// lines, while the filter process reads on until the pipe's end of file,
// which comes once the program has ended, however it ended. At a normal
// exit the program waits for it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dialogue/stderr_filter.hpp"

namespace veskador {
namespace {

// Writes all of `text` to standard error. Failures are ignored: there is
// nowhere else to report them.
void write_out(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The filter process: reads `reader` to its end, then exits without running
// anything of the program's own exit (no atexit handlers, no leak check).
[[noreturn]] void run_filter(int reader) {
  // Ctrl+C and Ctrl+\ at the terminal reach the whole process group: the
  // filter leaves it to the program whether they end it, and ends when the
  // program has. A standard error that no longer takes writes is no reason
  // to stop draining the pipe (the program would block on it).
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  stderr_filter filter;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_out(filter.pass(std::string_view(buffer, static_cast<std::size_t>(n))));
  }
  write_out(filter.finish());
  _exit(0);
}

// The filter process and the original standard error, for the exit.
pid_t filter_pid = -1;
int original_error = -1;

// At a normal exit: standard error becomes the original again, which closes
// the pipe, and the filter passes on what is left and ends before the
// program does (so that nothing of it outlives the program). Later writes,
// such as LeakSanitizer's report from its own exit handler, registered
// before this one and so run after it, go straight to the original.
void finish_filter() {
  std::fflush(stderr);
  dup2(original_error, STDERR_FILENO);
  while (waitpid(filter_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void filter_standard_error() {
  static bool called = false;
  if (called) return;
  called = true;
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) return;  // no standard error at all
  int ends[2];
  if (pipe(ends) != 0) return;
  // All above 2: with standard input or output closed, the pipe may have
  // been given its number.
  const int reader = fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
  const int writer = fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
  const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  close(ends[0]);
  close(ends[1]);
  const pid_t pid = reader >= 0 && writer >= 0 && original >= 0 ? fork() : -1;
  if (pid == 0) {
    close(writer);
    close(original);
    // Standard input and output are the program's: the filter holding them
    // would keep a pipe on standard output open after the program ends.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    run_filter(reader);
  }
  if (reader >= 0) close(reader);
  if (pid > 0 && dup2(writer, STDERR_FILENO) >= 0) {
    filter_pid = pid;
    original_error = original;
    std::atexit(finish_filter);
  } else if (original >= 0) {
    close(original);
  }
  if (writer >= 0) close(writer);
}

}  // namespace veskador
