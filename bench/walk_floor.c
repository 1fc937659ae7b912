// SPDX-License-Identifier: MIT
/* walk_floor: the least a content-sniffing walk can do, as a yardstick for
 * the program's own walk. Walks the tree below argv[1] with nftw (links not
 * followed), and for every entry that is not a folder opens it read-only and
 * non-blocking, takes its fstat, reads its first 64 bytes when it is a
 * regular file, closes it, and prints its path on a line of its own.
 *
 *   walk_floor TOP > /dev/null
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int visit(const char *path, const struct stat *sb, int type, struct FTW *where) {
  (void)sb;
  (void)where;
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) return 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      unsigned char head[64];
      if (read(fd, head, sizeof head) < 0) perror(path);
    }
    close(fd);
  }
  fputs(path, stdout);
  putchar('\n');
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: walk_floor TOP\n");
    return 2;
  }
  return nftw(argv[1], visit, 64, FTW_PHYS) == 0 ? 0 : 1;
}
