// SPDX-License-Identifier: MIT
/* rchar: the bytes a command reads, as the kernel counts them (rchar in
 * /proc/PID/io: every read, pread and readv of the process and its threads,
 * from files and pipes alike), and its wall time. Runs the command with this
 * program's standard input and output, waits for it to end without reaping
 * it (waitid with WNOWAIT), so that its /proc entry still holds the totals of
 * all its threads, writes "BYTES SECONDS" to FILE on a line of its own (the
 * seconds from before the fork to the end, to the microsecond), then reaps
 * it and exits with its status (128 + the signal's number if a signal ended
 * it). On a failure of its own it writes nothing to FILE and exits 127.
 *
 *   rchar FILE COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: rchar FILE COMMAND [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("rchar: fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "rchar: %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  siginfo_t info;
  memset(&info, 0, sizeof info);
  while (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      perror("rchar: waitid");
      return 127;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/io", (int)child);
  FILE *io = fopen(path, "r");
  unsigned long long bytes = 0;
  int found = 0;
  if (io) {
    char line[128];
    while (!found && fgets(line, sizeof line, io)) found = sscanf(line, "rchar: %llu", &bytes) == 1;
    fclose(io);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("rchar: waitpid");
      return 127;
    }
  }
  if (!found) {
    fprintf(stderr, "rchar: no rchar in %s\n", path);
    return 127;
  }
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 127;
  }
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  const int written = fprintf(out, "%llu %.6f\n", bytes, seconds) > 0;
  if (fclose(out) != 0 || !written) {
    perror(argv[1]);
    return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
