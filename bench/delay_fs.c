// SPDX-License-Identifier: MIT
// A file system that shows a folder as it is and answers every operation
// after a set delay, as a share on a network does after its round trip:
// the latency bench's stand-in for a NAS (bench/share). Written against
// libfuse 3's high-level interface. It asks the kernel for what a share's
// client does by itself: up to 256 operations at once (each waits on a
// thread of its own; the reads the kernel makes ahead and the closes it
// does not wait for among them, of which it would keep only 12 in flight),
// look-ups of several names of one folder at once, and listings that carry
// each entry's attributes (NFS's READDIRPLUS, SMB's directory queries), so
// that a name just listed needs no look-up of its own. Names and
// attributes are cached by the kernel for its default second, as a network
// file system caches its own.
//
//   delay_fs BACKING MOUNTPOINT DELAY_MICROSECONDS [-o fuse-option...]
//
// Stays in the foreground until the mount is taken away (fusermount3 -u)
// or it is interrupted.
// Every operation sleeps DELAY_MICROSECONDS, then does the same on
// BACKING: looking up and listing, opening, reading and closing files and
// folders, removing files (the scan deletes copies). Anything else is
// refused as read-only.
//
// For tests that count, never time, what a client keeps in flight: with
// DELAY_FS_STAND=N in the environment, the first files opened stand until
// N opens stand at once (or a minute has passed), once; with
// DELAY_FS_REPORT=FILE, the most opens that stood at once is written to
// FILE as the file system ends.
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Operations answered at once at most, each on a thread of its own.
enum { max_operations = 256 };

static int backing = -1;
static struct timespec delay;

static void wait_round_trip(void) {
  struct timespec left = delay;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The opens standing together (DELAY_FS_STAND), under `standing_lock`.
static pthread_mutex_t standing_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t standing_changed = PTHREAD_COND_INITIALIZER;
static long stand_for = 0;  // how many must stand at once; 0: none stand
static long standing = 0, most_standing = 0;
static int stood = 0;  // they did, or waited a minute: no open stands again
static const char* report_to = NULL;

static void stand(void) {
  pthread_mutex_lock(&standing_lock);
  ++standing;
  if (standing > most_standing) most_standing = standing;
  if (standing >= stand_for) stood = 1;
  pthread_cond_broadcast(&standing_changed);
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 60;
  while (!stood) {
    if (pthread_cond_timedwait(&standing_changed, &standing_lock, &until) == ETIMEDOUT) stood = 1;
  }
  pthread_cond_broadcast(&standing_changed);
  --standing;
  pthread_mutex_unlock(&standing_lock);
}

static void report(void) {
  if (report_to == NULL) return;
  FILE* out = fopen(report_to, "w");
  if (out == NULL) return;
  pthread_mutex_lock(&standing_lock);
  fprintf(out, "%ld\n", most_standing);
  pthread_mutex_unlock(&standing_lock);
  fclose(out);
}

// A path of the mount as one below BACKING: "/a/b" as "a/b", "/" as ".".
static const char* below(const char* path) { return path[1] == '\0' ? "." : path + 1; }

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* config) {
  // Look-ups of names in one folder at once, as the kernel's NFS and SMB
  // clients make them: without this the kernel sends one at a time.
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  // The reads the kernel makes ahead and the closes it does not wait for
  // are "background" requests, of which it keeps 12 in flight unless told
  // otherwise: as many as the loop answers at once, as a client keeps a
  // share's requests in flight.
  conn->max_background = max_operations;
  conn->congestion_threshold = max_operations * 3 / 4;
  config->use_ino = 1;
  return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  wait_round_trip();
  const int r = fi != NULL ? fstat((int)fi->fh, st) : fstatat(backing, below(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int fs_readlink(const char* path, char* buffer, size_t size) {
  wait_round_trip();
  const ssize_t n = readlinkat(backing, below(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

static int fs_opendir(const char* path, struct fuse_file_info* fi) {
  wait_round_trip();
  const int fd = openat(backing, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* folder = fdopendir(fd);
  if (folder == NULL) {
    const int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = (uint64_t)(uintptr_t)folder;
  return 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)path;
  wait_round_trip();
  DIR* folder = (DIR*)(uintptr_t)fi->fh;
  if (offset == 0) {
    rewinddir(folder);
  } else {
    seekdir(folder, offset);
  }
  // Asked for entries with their attributes (READDIRPLUS), the listing
  // carries them, as NFS's READDIRPLUS and SMB's directory queries do: the
  // kernel then knows the names without looking each one up. Each entry
  // with its offset, so that libfuse hands it on as it comes.
  const int plus = (flags & FUSE_READDIR_PLUS) != 0;
  errno = 0;
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
    struct stat st;
    memset(&st, 0, sizeof st);
    enum fuse_fill_dir_flags fill_flags = 0;
    if (plus && strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
        fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      fill_flags = FUSE_FILL_DIR_PLUS;
    } else {
      st.st_ino = entry->d_ino;
      st.st_mode = (mode_t)DTTOIF(entry->d_type);
    }
    if (fill(buffer, entry->d_name, &st, telldir(folder), fill_flags) != 0) break;
    errno = 0;
  }
  return errno != 0 ? -errno : 0;
}

static int fs_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  wait_round_trip();
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
  if (stand_for > 0) stand();
  wait_round_trip();
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(backing, below(path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  wait_round_trip();
  const ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  wait_round_trip();
  close((int)fi->fh);
  return 0;
}

static int fs_unlink(const char* path) {
  wait_round_trip();
  return unlinkat(backing, below(path), 0) == 0 ? 0 : -errno;
}

static int fs_access(const char* path, int mask) {
  wait_round_trip();
  return faccessat(backing, below(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .unlink = fs_unlink,
    .open = fs_open,
    .read = fs_read,
    .release = fs_release,
    .opendir = fs_opendir,
    .readdir = fs_readdir,
    .releasedir = fs_releasedir,
    .init = fs_init,
    .access = fs_access,
};

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT DELAY_MICROSECONDS [fuse options...]\n", argv[0]);
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  const long micros = strtol(argv[3], NULL, 10);
  const char* stand_text = getenv("DELAY_FS_STAND");
  if (stand_text != NULL) stand_for = strtol(stand_text, NULL, 10);
  report_to = getenv("DELAY_FS_REPORT");
  delay.tv_sec = micros / 1000000;
  delay.tv_nsec = micros % 1000000 * 1000;
  // fuse_new sees the program's name and the options given.
  struct fuse_args args = FUSE_ARGS_INIT(0, NULL);
  int status = 1;
  if (fuse_opt_add_arg(&args, argv[0]) != 0) return 1;
  for (int i = 4; i < argc; ++i) {
    if (fuse_opt_add_arg(&args, argv[i]) != 0) goto free_args;
  }
  struct fuse* fs = fuse_new(&args, &operations, sizeof operations, NULL);
  if (fs == NULL) goto free_args;
  if (fuse_mount(fs, argv[2]) != 0) goto destroy;
  struct fuse_session* session = fuse_get_session(fs);
  if (fuse_set_signal_handlers(session) != 0) goto unmount;
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  if (config != NULL) {
    fuse_loop_cfg_set_max_threads(config, max_operations);
    fuse_loop_cfg_set_idle_threads(config, max_operations);
    status = fuse_loop_mt(fs, config) == 0 ? 0 : 1;
    fuse_loop_cfg_destroy(config);
  }
  fuse_remove_signal_handlers(session);
  report();
unmount:
  fuse_unmount(fs);
destroy:
  fuse_destroy(fs);
free_args:
  fuse_opt_free_args(&args);
  return status;
}
