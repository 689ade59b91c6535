// SPDX-License-Identifier: Apache-2.0
// File operands through the built executable: patterns, order, odd names,
// and a reader that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "known_answers.h"
#include "process_runner.h"

namespace hashsum::test {
namespace {

const std::string kMd5Abc = KnownAnswerFor("md5sum").abc;
const std::string kMd5Empty = KnownAnswerFor("md5sum").empty;

// Runs a hard link named `name` of the executable with `args`, in `cwd`.
RunResult RunIn(const TempDir& cwd, const std::string& name, std::vector<std::string> args) {
  const std::string exe = cwd / ("bin-" + name);
  mkdir(exe.c_str(), 0755);
  const std::string linked = exe + "/" + name;
  // A second run under the same name reuses the link.
  if (link(BinaryPath().c_str(), linked.c_str()) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot link " << linked;
  }
  RunSpec cmd;
  cmd.exe = linked;
  cmd.argv = {name};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = cwd.path();
  cmd.input = "standard input must not be read";
  return Run(cmd);
}

TEST(FileOperands, AlgorithmNameAmongOperandsIsAPattern) {
  TempDir dir;
  WriteFile(dir / "x", "abc");
  RunResult r = RunIn(dir, "md5sum", {"sha1sum", "x"});
  EXPECT_EQ(r.out, kMd5Abc + "  x\n");
  EXPECT_EQ(r.exit_code, 0);

  WriteFile(dir / "sha1sum", "");  // now the pattern names a file
  r = RunIn(dir, "md5sum", {"sha1sum", "x"});
  EXPECT_EQ(r.out, kMd5Empty + "  sha1sum\n" + kMd5Abc + "  x\n");
}

TEST(FileOperands, SortedOnceEachAndDirectoriesSkipped) {
  TempDir dir;
  WriteFile(dir / "a", "abc");
  WriteFile(dir / "b", "");
  mkdir((dir / "sub").c_str(), 0755);
  WriteFile(dir / "sub/c", "abc");
  const RunResult r = RunIn(dir, "md5sum", {"b", "a", "a", "sub", "sub/c", "*", "nosuch", "-"});
  EXPECT_EQ(r.out, kMd5Abc + "  a\n" + kMd5Empty + "  b\n" + kMd5Abc + "  sub/c\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(FileOperands, OddNamesPrintedUnchanged) {
  TempDir dir;
  const std::vector<std::string> names = {"a b", "back\\slash", "new\nline", "-", "\xff\xfe"};
  for (const std::string& n : names) WriteFile(dir / n, "abc");
  const RunResult r = RunIn(dir, "md5sum", {"*"});
  // Byte-wise order; the hard link's folder is listed but skipped as a directory.
  EXPECT_EQ(r.out, kMd5Abc + "  -\n" + kMd5Abc + "  a b\n" + kMd5Abc + "  back\\slash\n" + kMd5Abc +
                       "  new\nline\n" + kMd5Abc + "  \xff\xfe\n");
}

TEST(FileOperands, UnreadableFileIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from reading";
  TempDir dir;
  WriteFile(dir / "a", "abc");
  WriteFile(dir / "b", "abc");
  chmod((dir / "a").c_str(), 0);
  EXPECT_EQ(RunIn(dir, "md5sum", {"a", "b"}).out, kMd5Abc + "  b\n");
}

// The sanitizers' runtimes reserve address space and need descriptors of
// their own before the program starts, so the limits below cannot be tested
// under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HASHSUM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HASHSUM_SANITIZED 1
#endif
#endif

// Runs the executable, as md5sum, under the shell `limits` with `args`, in `cwd`.
RunResult RunLimited(const TempDir& cwd, const std::string& limits, std::vector<std::string> args) {
  RunSpec cmd;
  cmd.exe = "/bin/sh";
  cmd.argv = {"sh", "-c", limits + "; exec \"$0\" md5sum \"$@\"", BinaryPath()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = cwd.path();
  return Run(cmd);
}

// With three descriptors, the standard streams take them all: standard input
// is closed first so that the loader can open the C library; the program
// then reopens it on the null device. Every later open fails for the
// process, not for the file.
TEST(ProcessFailure, NoDescriptorLeftEndsTheRunWithStatusOne) {
#ifdef HASHSUM_SANITIZED
  GTEST_SKIP()
      << "the sanitizer runtime needs descriptors of its own at start-up and spins without";
#endif
  TempDir dir;
  WriteFile(dir / "a", "abc");
  WriteFile(dir / "b", "abc");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"*"}, {"a", "b"}}) {
    const RunResult r = RunLimited(dir, "exec 0<&-; ulimit -n 3", args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "hashsum: " + std::string(std::strerror(EMFILE)) + "\n") << args[0];
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.signal, 0) << args[0];
  }
}

TEST(ProcessFailure, NoMemoryLeftEndsTheRunWithStatusOne) {
#ifdef HASHSUM_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves far more address space than the limit allows";
#endif
#ifdef HASHSUM_TEST_EMULATED
  GTEST_SKIP() << "under user-mode emulation the emulator needs more address space than that";
#endif
  RunSpec probe;
  probe.exe = "/bin/sh";
  probe.argv = {"sh", "-c", "ulimit -v 12288"};
  if (hashsum::test::Run(probe).exit_code != 0) {
    GTEST_SKIP() << "the shell cannot limit the address space here";
  }
  // 40,000 names of 200 bytes: about 10 MiB of paths, beyond a 12 MiB
  // address space once the program itself is mapped.
  TempDir dir;
  for (int i = 0; i < 40000; ++i) {
    std::string name = std::to_string(1000000 + i);
    name.resize(200, 'n');
    const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const RunResult r = RunLimited(dir, "ulimit -v 12288", {"*"});
  EXPECT_EQ(r.err, "hashsum: " + std::string(std::strerror(ENOMEM)) + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.signal, 0);
}

// Waits up to a minute for `pid` to end; kills it after that and returns
// false.
bool WaitForChild(pid_t pid, int* status) {
  for (int tries = 0; tries < 6000; ++tries) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// The reader takes the first line and goes. The next write kills the process
// by SIGPIPE, even with the signal ignored at start, and the file after that
// is never opened. Named pipes let the test see exactly what gets opened.
TEST(FileOperands, ReaderGoneEndsTheRunAtTheNextLine) {
  for (bool ignored : {false, true}) {
    TempDir dir;
    WriteFile(dir / "1-first", "abc");
    ASSERT_EQ(mkfifo((dir / "2-second").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "3-third").c_str(), 0600), 0);
    const std::string exe = dir / "md5sum";
    ASSERT_EQ(link(BinaryPath().c_str(), exe.c_str()), 0);

    // Opening the third pipe for writing returns only if somebody opens it to read.
    std::atomic<bool> third_opened{false};
    std::thread watcher([&] {
      const int fd = open((dir / "3-third").c_str(), O_WRONLY);
      third_opened = true;
      if (fd >= 0) close(fd);
    });

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      execl(exe.c_str(), "md5sum", "*-*", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string first;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
    EXPECT_EQ(first, kMd5Abc + "  1-first");
    close(out[0]);  // the reader goes away
    // The second file ends once the program has it open; a program that
    // ended first (or never started) is not waited for.
    int status = 0;
    bool ended = false;
    for (int tries = 0; !ended && tries < 6000; ++tries) {
      const int second = open((dir / "2-second").c_str(), O_WRONLY | O_NONBLOCK);
      if (second >= 0) {
        close(second);
        break;
      }
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended && !WaitForChild(pid, &status)) ADD_FAILURE() << "the program did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_FALSE(third_opened) << "the file after the broken pipe was opened";
    const int release = open((dir / "3-third").c_str(), O_RDONLY | O_NONBLOCK);
    watcher.join();
    close(release);
  }
}

}  // namespace
// Many files of mixed sizes: the same bytes whether the program may use one
// processor or all of them (taskset limits what it may use).
TEST(FileOperands, SameOutputOnOneProcessorAndOnAll) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is not installed";
  TempDir dir;
  for (int i = 0; i < 300; ++i) {
    const size_t size = static_cast<size_t>(i % 50 == 0 ? 2 * 1024 * 1024 + i : i * 37);
    WriteFile(dir / ("f" + std::to_string(i)), std::string(size, static_cast<char>('a' + i % 26)));
  }
  mkdir((dir / "f-dir").c_str(), 0755);
  const std::string exe = dir / "sha1sum";
  ASSERT_EQ(link(BinaryPath().c_str(), exe.c_str()), 0);
  RunSpec all;
  all.exe = exe;
  all.argv = {"sha1sum", "f*"};
  all.cwd = dir.path();
  RunSpec one = all;
  one.exe = "/usr/bin/taskset";
  one.argv = {"taskset", "-c", "0", exe, "f*"};
  const RunResult on_all = hashsum::test::Run(all);
  const RunResult on_one = hashsum::test::Run(one);
  EXPECT_EQ(on_all.exit_code, 0);
  EXPECT_EQ(on_one.exit_code, 0);
  EXPECT_EQ(std::count(on_all.out.begin(), on_all.out.end(), '\n'), 300);
  EXPECT_EQ(on_all.out, on_one.out);
}

// Output that cannot be written ends the run at the first failed write, with
// status 1 and the cause, however many files are still being read.
TEST(FileOperands, FullDiskEndsTheRunWithTheCause) {
  if (!CanWrite("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  TempDir dir;
  for (int i = 0; i < 200; ++i) WriteFile(dir / ("f" + std::to_string(i)), std::to_string(i));
  const std::string exe = dir / "md5sum";
  ASSERT_EQ(link(BinaryPath().c_str(), exe.c_str()), 0);
  RunSpec cmd;
  cmd.exe = exe;
  cmd.argv = {"md5sum", "f*"};
  cmd.cwd = dir.path();
  cmd.stdout_path = "/dev/full";
  const RunResult r = hashsum::test::Run(cmd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "hashsum: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
}

}  // namespace hashsum::test
