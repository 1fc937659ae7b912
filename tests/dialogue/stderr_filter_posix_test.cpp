// SPDX-License-Identifier: MIT
// filter_standard_error in a process that then writes to standard error and
// ends: what reaches the original standard error, also when the process
// dies of a signal with its crash report as the last thing it wrote.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialogue/stderr_filter.hpp"

namespace veskador {
namespace {

struct ending {
  std::string text;  // what reached the original standard error
  int wstatus = 0;
  bool ended = false;     // the process and its filter closed standard error
  bool outlived = false;  // the filter was still running when the process had ended
};

void write_error(const char* text) {
  for (std::size_t left = std::char_traits<char>::length(text); left > 0;) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Runs `body` in a child process whose standard error is a pipe read here,
// after filter_standard_error; once the child has ended, reads until every
// writer has closed the pipe (the child and its filter) or a minute has
// passed.
ending run_filtered(void (*body)()) {
  ending e;
  int capture[2];
  if (pipe(capture) != 0) return e;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(capture[1], STDERR_FILENO);
    close(capture[0]);
    close(capture[1]);
    filter_standard_error();
    body();
    _exit(0);
  }
  close(capture[1]);
  waitpid(pid, &e.wstatus, 0);
  fcntl(capture[0], F_SETFL, O_NONBLOCK);
  while (true) {
    char buffer[4096];
    const ssize_t n = read(capture[0], buffer, sizeof buffer);
    if (n > 0) {
      e.text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      e.ended = true;
      break;
    }
    if (errno != EAGAIN) break;
    e.outlived = true;
    pollfd ready{capture[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
  }
  close(capture[0]);
  return e;
}

// Library lines around a crash report in the form AddressSanitizer writes
// it, each line in a write of its own, the last without its line break.
void write_lines_and_report() {
  write_error("./lib/jxl/decode.cc:2143: missing input\n");
  write_error("==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011\n");
  write_error("Error parsing OBU data\n");
  write_error("    #0 0x55d0c0 in veskador::decode ./src/formats/jxl.cpp:120:7\n");
  write_error("./lib/jxl/dec_frame.cc:100: JXL_FAILURE: Invalid value 5 for TransferFunction\n\n");
  write_error("SUMMARY: AddressSanitizer: heap-buffer-overflow ./src/formats/jxl.cpp:120:7 in decode\n");
  write_error("==4242==ABORTING");
}

const std::string report =
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011\n"
    "    #0 0x55d0c0 in veskador::decode ./src/formats/jxl.cpp:120:7\n"
    "SUMMARY: AddressSanitizer: heap-buffer-overflow ./src/formats/jxl.cpp:120:7 in decode\n"
    "==4242==ABORTING";

template <int signal_number>
void write_and_die() {
  write_lines_and_report();
  signal(signal_number, SIG_DFL);  // not the sanitizers' handler
  raise(signal_number);
}

TEST(FilterStandardError, ACrashReportGetsOutOfADyingProcess) {
  const struct {
    const char* what;
    void (*body)();
    int signal_number;
  } cases[] = {{"abort", write_and_die<SIGABRT>, SIGABRT}, {"segmentation fault", write_and_die<SIGSEGV>, SIGSEGV}};
  for (const auto& c : cases) {
    const ending e = run_filtered(c.body);
    EXPECT_TRUE(e.ended) << c.what;
    EXPECT_TRUE(WIFSIGNALED(e.wstatus) && WTERMSIG(e.wstatus) == c.signal_number) << c.what;
    EXPECT_EQ(e.text, report) << c.what;
  }
}

TEST(FilterStandardError, WhatTheProcessWritesGetsOutWhenItExits) {
  const ending e = run_filtered([] {
    write_error("SPS error: CB alignment\nfirst\n");
    std::fputs("Error parsing frame header\nsecond, through the C library\n", stderr);
    std::exit(3);
  });
  EXPECT_TRUE(e.ended);
  EXPECT_FALSE(e.outlived);  // nothing of the program runs after it
  EXPECT_TRUE(WIFEXITED(e.wstatus) && WEXITSTATUS(e.wstatus) == 3);
  EXPECT_EQ(e.text, "first\nsecond, through the C library\n");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's own report of a real fault, whole.
TEST(FilterStandardError, AddressSanitizersReportGetsOut) {
  const ending e = run_filtered([] {
    write_error("./lib/jxl/decode.cc:2143: missing input\n");
    // One byte past the end, at a place the compiler cannot see: neither
    // the size nor the allocating function, so that UndefinedBehaviorSanitizer
    // (GCC 14's, which follows calloc's size) leaves the fault to
    // AddressSanitizer.
    volatile std::size_t size = 8;
    void* (*volatile allocate)(std::size_t, std::size_t) = std::calloc;
    char* bytes = static_cast<char*>(allocate(size, 1));
    volatile char past_the_end = bytes[size];
    (void)past_the_end;
    std::free(bytes);
  });
  EXPECT_TRUE(e.ended);
  EXPECT_FALSE(WIFEXITED(e.wstatus) && WEXITSTATUS(e.wstatus) == 0);
  EXPECT_EQ(e.text.find("missing input"), std::string::npos);
  EXPECT_NE(e.text.find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("SUMMARY: AddressSanitizer: heap-buffer-overflow"), std::string::npos) << e.text;
}
#endif

}  // namespace
}  // namespace veskador
