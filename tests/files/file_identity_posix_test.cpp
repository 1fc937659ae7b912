// SPDX-License-Identifier: MIT
// A file's identity as the scan takes it (statx, for its own fields alone)
// is the one stat gives, and it is still taken where a sandbox's system-call
// filter refuses statx, as filters older than statx do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files/file_identity_posix.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

// What stat says of `path`, as an identity.
file_identity stat_identity(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return identity_from(st);
}

// In a child process: refuses statx with EPERM from now on (every other
// call goes through), then examines `path` and exits 0 when it got the
// identity stat gives, 1 when it got another, 2 when it got none, 3 when
// the filter could not be set.
[[noreturn]] void examine_with_statx_refused(const std::string& path, const file_identity& want) {
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(3);
  }
  mode_t mode = 0;
  file_identity got;
  if (examine(AT_FDCWD, path.c_str(), 0, mode, got) != 0 || !S_ISREG(mode)) ::_exit(2);
  ::_exit(got == want ? 0 : 1);
}

TEST(FileIdentity, StatxGivesWhatStatGivesAndIsDoneWithoutIt) {
  temp_dir dir;
  const std::string path = (dir.path() / "picture.png").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "12345", 5), 5);
  ::close(fd);
  const file_identity want = stat_identity(path);

  mode_t mode = 0;
  file_identity got;
  ASSERT_EQ(examine(AT_FDCWD, path.c_str(), 0, mode, got), 0);
  EXPECT_TRUE(S_ISREG(mode));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size, 5u);
  EXPECT_NE(examine(AT_FDCWD, (dir.path() / "missing").c_str(), 0, mode, got), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) examine_with_statx_refused(path, want);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another identity, 2: none, 3: the filter could not be set";
}

}  // namespace
}  // namespace veskador::testing
