/* walk_floor: the least a program can do to visit every file of a tree,
 * the floor bench/scale times the scan of a tree without pictures against.
 * For each regular file below the folder given as argument (links not
 * followed): open it, fstat it, read its first 64 bytes, close it and print
 * its path. */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int visit(const char* path, const struct stat* st, int type, struct FTW* where) {
  (void)st;
  (void)where;
  if (type != FTW_F) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat now;
    char head[64];
    if (fstat(fd, &now) == 0 && read(fd, head, sizeof head) < 0) perror(path);
    close(fd);
  }
  puts(path);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  return nftw(argv[1], visit, 64, FTW_PHYS) == 0 ? 0 : 1;
}
