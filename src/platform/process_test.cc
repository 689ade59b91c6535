// SPDX-License-Identifier: Apache-2.0
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

TEST(AbsoluteExecutablePath, Table) {
  const auto cwd = [] { return PathResult{"/w", true}; };
  const auto no_cwd = [] { return PathResult{}; };
  struct Case {
    const char* recorded;
    bool cwd_known;
    const char* path;
    bool ok;
  } cases[] = {
      {"", true, "", true},
      {"", false, "", true},  // nothing recorded is no failure
      {"/usr/bin/md5sum", true, "/usr/bin/md5sum", true},
      {"/a/../b//md5sum", false, "/a/../b//md5sum", true},  // absolute: untouched
      {"md5sum", true, "/w/md5sum", true},
      {"./md5sum", true, "/w/md5sum", true},
      {".//md5sum", true, "/w//md5sum", true},  // only one "./" goes
      {"././md5sum", true, "/w/./md5sum", true},
      {"./", true, "/w/./", true},  // too short to lose its "./"
      {"../bin/x", true, "/w/../bin/x", true},
      {"bin/x", false, "bin/x", false},
  };
  for (const Case& c : cases) {
    const PathResult r = c.cwd_known ? AbsoluteExecutablePath(c.recorded, cwd)
                                     : AbsoluteExecutablePath(c.recorded, no_cwd);
    EXPECT_EQ(r.path, c.path) << c.recorded;
    EXPECT_EQ(r.ok, c.ok) << c.recorded;
  }
}

TEST(WorkingDirectory, PwdIsUsedOnlyWhenItNamesTheDirectory) {
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  const test::TempDir tmp;
  const std::string alias = tmp / "alias";
  ASSERT_EQ(symlink(real, alias.c_str()), 0);
  {
    test::ScopedEnv pwd("PWD", alias.c_str());  // another name for the same directory
    EXPECT_EQ(WorkingDirectory().path, alias);
  }
  {
    test::ScopedEnv pwd("PWD", tmp.path().c_str());  // exists, but is another directory
    EXPECT_EQ(WorkingDirectory().path, real);
  }
  {
    test::ScopedEnv pwd("PWD", "relative/path");
    EXPECT_EQ(WorkingDirectory().path, real);
  }
  {
    test::ScopedEnv pwd("PWD", nullptr);
    EXPECT_EQ(WorkingDirectory().path, real);
    EXPECT_TRUE(WorkingDirectory().ok);
  }
}

// Whatever the starter did to SIGPIPE (ignored and blocked here), a write
// to a pipe without a reader afterwards ends the process by the signal.
TEST(DefaultBrokenPipe, WriteToAClosedPipeEndsTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    DefaultBrokenPipe();
    const ssize_t written = write(fds[1], "x", 1);
    _exit(written < 0 ? 3 : 4);  // reached only when the signal did not end it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
}

}  // namespace
}  // namespace hashsum
