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
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "digest/catalogue.h"
#include "known_answers.h"
#include "one_processor.h"
#include "process_runner.h"
#include "str_hash.h"

namespace hashsum::test {
namespace {

const std::string kMd5Abc = KnownAnswerFor("md5sum").abc;
const std::string kMd5Empty = KnownAnswerFor("md5sum").empty;

// The executable named `name`, in a folder of its own in `cwd` (which a "*"
// there matches, and skips as a directory).
std::string LinkIn(const TempDir& cwd, const std::string& name) {
  const std::string folder = cwd / ("bin-" + name);
  mkdir(folder.c_str(), 0755);
  const std::string linked = folder + "/" + name;
  // A second run under the same name reuses it.
  const int error = PlaceExecutable(linked);
  if (error != 0 && error != EEXIST) ADD_FAILURE() << "cannot place " << linked;
  return linked;
}

// Runs the executable, named `name`, with `args`, in `cwd`.
RunResult RunIn(const TempDir& cwd, const std::string& name, std::vector<std::string> args) {
  const std::string linked = LinkIn(cwd, name);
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

// With a file operand, standard input is never read: not for "-", not
// when nothing matches.
TEST(FileOperands, StandardInputUnreadWithFileOperands) {
  TempDir dir;
  WriteFile(dir / "a", "abc");
  const std::string exe = LinkIn(dir, "md5sum");
  struct Case {
    const char* operand;
    std::string out;
  } cases[] = {{"a", kMd5Abc + "  a\n"}, {"-", ""}, {"nosuch*", ""}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "still here", 10), 10);
    close(fds[1]);
    RunSpec cmd;
    cmd.exe = exe;
    cmd.argv = {"md5sum", c.operand};
    cmd.cwd = dir.path();
    cmd.stdin_fd = fds[0];
    const RunResult r = hashsum::test::Run(cmd);
    EXPECT_EQ(r.out, c.out) << c.operand;
    EXPECT_EQ(r.exit_code, 0) << c.operand;
    char buf[32];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 10) << c.operand;
    close(fds[0]);
  }
}

TEST(FileOperands, OddNamesPrintedUnchanged) {
  TempDir dir;
  // In byte-wise order, as they print.
  const std::vector<std::string> names = {"-", "a b", "back\\slash", "new\nline", "\xff\xfe"};
  std::string expected;
  for (const std::string& n : names) {
    const int fd = open((dir / n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Some file systems take only UTF-8 names: the others are still tried.
    if (fd < 0 && errno == EILSEQ) continue;
    ASSERT_GE(fd, 0) << n;
    ASSERT_EQ(write(fd, "abc", 3), 3) << n;
    close(fd);
    expected += kMd5Abc + "  " + n + "\n";
  }
  const RunResult r = RunIn(dir, "md5sum", {"*"});
  // The executable's folder is listed but skipped as a directory.
  EXPECT_EQ(r.out, expected);
}

TEST(FileOperands, UnreadableFileIsSkipped) {
  TempDir dir;
  WriteFile(dir / "a", "abc");
  WriteFile(dir / "b", "abc");
  ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
  RunResult r;
  if (geteuid() != 0) {
    r = RunIn(dir, "md5sum", {"a", "*"});
  } else {
    // Permission bits do not stop root from reading: the run is made as
    // nobody, whom they do stop.
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "root reads whatever the permission bits, and setpriv is not installed";
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string exe = LinkIn(dir, "md5sum");
    RunSpec cmd;
    cmd.exe = "/usr/bin/setpriv";
    cmd.argv =
        StartedBy({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, exe, {"a", "*"});
    cmd.cwd = dir.path();
    r = hashsum::test::Run(cmd);
  }
  // Neither as an operand of its own nor as a match: no line, no message.
  EXPECT_EQ(r.out, kMd5Abc + "  b\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// A file dated after January 2038 is digested like any other, also where
// the C library's time is 32 bits wide unless the build asks for more. The
// date is set and read back by the system's own tools, whatever this test's
// time is built as.
TEST(FileOperands, FileDatedAfter2038IsDigested) {
  for (const char* tool : {"/usr/bin/touch", "/usr/bin/stat"}) {
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  WriteFile(dir / "late", "abc");
  RunSpec date;
  date.exe = "/bin/sh";
  // touch's POSIX form, in UTC; stat's GNU form, else the BSDs'.
  date.argv = {"sh", "-c",
               "TZ=UTC0 /usr/bin/touch -t 204001010000.00 late && "
               "{ /usr/bin/stat -c %Y late 2>/dev/null || /usr/bin/stat -f %m late; }"};
  date.cwd = dir.path();
  const RunResult dated = hashsum::test::Run(date);  // 2040-01-01
  if (dated.out != "2208988800\n") {
    GTEST_SKIP() << "the date could not be set or read back (the temporary folder's file "
                    "system, or touch and stat here): "
                 << dated.out << dated.err;
  }
  for (const char* operand : {"late", "*"}) {
    const RunResult r = RunIn(dir, "md5sum", {operand});
    EXPECT_EQ(r.out, kMd5Abc + "  late\n") << operand;
    EXPECT_EQ(r.err, "") << operand;
    EXPECT_EQ(r.exit_code, 0) << operand;
  }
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
  args.insert(args.begin(), "md5sum");
  cmd.argv = StartedBy({"sh", "-c", limits + "; exec \"$@\"", "sh"}, BinaryPath(), args);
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

// Why runs under an address-space limit cannot be tested here, or nothing.
const char* WhyNoAddressSpaceLimit() {
#ifdef HASHSUM_SANITIZED
  return "the sanitizer runtime reserves far more address space than the limit allows";
#endif
#ifdef HASHSUM_TEST_EMULATOR
  return "under user-mode emulation the emulator needs more address space than that";
#endif
  RunSpec probe;
  probe.exe = "/bin/sh";
  probe.argv = {"sh", "-c", "ulimit -v 12288"};
  if (hashsum::test::Run(probe).exit_code != 0) {
    return "the shell cannot limit the address space here";
  }
  return nullptr;
}

TEST(ProcessFailure, NoMemoryLeftEndsTheRunWithStatusOne) {
  if (const char* why = WhyNoAddressSpaceLimit()) GTEST_SKIP() << why;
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

// Whether a run under a limit ended as it may: status 0 with the whole
// output, or status 1 with a prefix of it made of whole lines and exactly
// one message. Never a signal, a missing line with status 0, or a gap.
::testing::AssertionResult EndedCleanly(const RunResult& r, const std::string& full) {
  if (r.signal != 0) return ::testing::AssertionFailure() << "killed by signal " << r.signal;
  if (r.exit_code == 0 && r.out == full && r.err.empty()) return ::testing::AssertionSuccess();
  if (r.exit_code != 1) return ::testing::AssertionFailure() << "status " << r.exit_code;
  if (full.compare(0, r.out.size(), r.out) != 0 || (!r.out.empty() && r.out.back() != '\n')) {
    return ::testing::AssertionFailure() << "status 1 after output that is no prefix";
  }
  if (std::count(r.err.begin(), r.err.end(), '\n') != 1 || r.err.back() != '\n') {
    return ::testing::AssertionFailure() << "standard error: " << r.err;
  }
  return ::testing::AssertionSuccess();
}

// Many small files, and with `large` a few large ones (read on a second
// thread).
void WriteManyFiles(const TempDir& dir, int count, bool large) {
  for (int i = 0; i < count; ++i) {
    const bool big = large && i % 400 == 7;
    const size_t size = static_cast<size_t>(big ? 3 * 1024 * 1024 : (i * 37) % 3000);
    WriteFile(dir / ("f" + std::to_string(10000 + i)), std::string(size, static_cast<char>(i)));
  }
}

// Under any address-space limit, on one processor or on all: the run either
// completes or ends cleanly as out of memory.
TEST(ProcessFailure, MemoryLimitsEndTheRunCleanlyOnAnyProcessorCount) {
  if (const char* why = WhyNoAddressSpaceLimit()) GTEST_SKIP() << why;
  TempDir dir;
  WriteManyFiles(dir, 3000, true);
  const RunResult full = RunLimited(dir, ":", {"*"});
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_EQ(std::count(full.out.begin(), full.out.end(), '\n'), 3000);
  for (bool one : {false, true}) {
    WithProcessors(one, [&] {
      // From a limit that the dynamically linked build, whose libraries the
      // loader maps first (about 11 MiB), starts under; in small steps, since
      // a failure may show at one limit only (a thread that gave up a file it
      // had claimed, on an allocation in its middle, hung the run at one
      // limit in fifty).
      for (int kb = 13500; kb <= 27000; kb += 250) {
        const RunResult r = RunLimited(dir, "ulimit -v " + std::to_string(kb), {"*"});
        EXPECT_TRUE(EndedCleanly(r, full.out))
            << kb << " KiB, " << (one ? "one" : "every") << " processor";
      }
    });
  }
}

// A descriptor limit at which one file completes: a run of many completes
// within it too, on one processor and on all, though the threads hold
// descriptors opened ahead when the writer needs one.
TEST(ProcessFailure, DescriptorLimitOfOneFileIsMetByMany) {
#ifdef HASHSUM_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own at start-up";
#endif
  // Small files only: the threads then open one after another, and often
  // hold one when the writer needs one.
  TempDir dir, out_dir;
  WriteManyFiles(dir, 3000, false);
  const RunResult full = RunLimited(dir, ":", {"*"});
  ASSERT_EQ(full.exit_code, 0);
  // Into a file, as fast as the run goes: a pipe read by the test would
  // slow the writer down, and the threads with it.
  const auto run_into_file = [&](const std::string& limits, const std::string& operand) {
    RunSpec cmd;
    cmd.exe = "/bin/sh";
    cmd.argv = StartedBy(
        {"sh", "-c", "exec >\"$1\"; shift; " + limits + "; exec \"$@\"", "sh", out_dir / "out"},
        BinaryPath(), {"md5sum", operand});
    cmd.cwd = dir.path();
    RunResult r = hashsum::test::Run(cmd);
    r.out = ReadFile(out_dir / "out");
    return r;
  };
  // The smallest limit at which one file completes depends on what the
  // test's own starter left open; from there on, every count completes.
  const std::string first_line = full.out.substr(0, full.out.find('\n') + 1);
  int met = 0;
  for (int limit = 4; limit <= 16 && met == 0; ++limit) {
    const RunResult one_file = run_into_file("ulimit -n " + std::to_string(limit), "f10000");
    if (one_file.exit_code == 0 && one_file.out == first_line) met = limit;
  }
  ASSERT_NE(met, 0) << "one file never completed";
  for (bool one : {true, false}) {
    WithProcessors(one, [&] {
      // A few runs each: how often the threads hold a descriptor at the
      // wrong moment varies.
      for (int limit : {met, met, met, met + 1, met + 1}) {
        const RunResult r = run_into_file("ulimit -n " + std::to_string(limit), "*");
        const char* where = one ? " on one processor" : " on every processor";
        EXPECT_EQ(r.exit_code, 0) << limit << where << ": " << r.err;
        EXPECT_EQ(r.out, full.out) << limit << where;
      }
    });
  }
}

#ifdef F_SETLEASE
// Holds a write lease on `path` in a child process until someone tries to
// open the file, then 300 ms longer. False if the file system takes no lease.
bool HoldLease(const std::string& path, pid_t* holder) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  *holder = fork();
  if (*holder == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);  // taken below, never delivered
    const int fd = open(path.c_str(), O_RDWR);
    const char held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? '1' : '0';
    if (write(ready[1], &held, 1) != 1 || held != '1') _exit(0);
    const timespec wait_for_open{10, 0}, hold_on{0, 300 * 1000 * 1000};
    siginfo_t info;
    sigtimedwait(&io, &info, &wait_for_open);  // the lease is being broken
    nanosleep(&hold_on, nullptr);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  close(ready[1]);
  char held = '0';
  const bool ok = *holder > 0 && read(ready[0], &held, 1) == 1 && held == '1';
  close(ready[0]);
  return ok;
}
#endif

// A file whose open would wait (another process holds a write lease on it)
// is not skipped: its turn waits for it, as one file at a time does.
TEST(FileOperands, FileUnderALeaseIsWaitedFor) {
#ifndef F_SETLEASE
  GTEST_SKIP() << "the system has no file leases";
#else
  TempDir dir;
  for (const char* name : {"f1", "f2", "f3"}) WriteFile(dir / name, "abc");
  for (bool one : {false, true}) {
    pid_t holder = -1;
    if (!HoldLease(dir / "f2", &holder)) {
      if (holder > 0) waitpid(holder, nullptr, 0);
      GTEST_SKIP() << "the file system of the temporary folder takes no lease";
    }
    std::optional<OneProcessor> pin;
    if (one) pin.emplace();
    const RunResult r = RunIn(dir, "md5sum", {"f*"});
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kMd5Abc + "  f1\n" + kMd5Abc + "  f2\n" + kMd5Abc + "  f3\n")
        << (one ? "one" : "every") << " processor";
  }
#endif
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
    const std::string bin = dir / "bin", exe = bin + "/md5sum";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(PlaceExecutable(exe), 0);

    // Opening the third pipe for writing returns only if somebody opens it to read.
    std::atomic<bool> third_opened{false};
    std::thread watcher([&] {
      const int fd = open((dir / "3-third").c_str(), O_WRONLY);
      third_opened = true;
      if (fd >= 0) close(fd);
    });

    std::vector<std::string> words = StartedBy({}, exe, {"*-*"});
    const std::vector<char*> argv = CStrings(words);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      execv(argv[0], argv.data());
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
  ASSERT_EQ(PlaceExecutable(exe), 0);
  RunSpec cmd;
  cmd.exe = exe;
  cmd.argv = {"sha1sum", "f*"};
  cmd.cwd = dir.path();
  const RunResult on_all = hashsum::test::Run(cmd);
  RunResult on_one;
  WithProcessors(true, [&] { on_one = hashsum::test::Run(cmd); });
  if (IsSkipped()) return;
  EXPECT_EQ(on_all.exit_code, 0);
  EXPECT_EQ(on_one.exit_code, 0);
  EXPECT_EQ(std::count(on_all.out.begin(), on_all.out.end(), '\n'), 300);
  EXPECT_EQ(on_all.out, on_one.out);
}

// A tree of folders, every depth named at once: each file once, in sorted
// order, folders (and links to them) searched but given no line, on one
// processor and on all alike. Enough folders at one depth for them to be
// listed on several threads, and large files side by side, which the
// threads share out among themselves.
TEST(FileOperands, TreeAtEveryDepthOnOneProcessorAndOnAll) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is not installed";
  TempDir dir;
  const std::string top = dir / "t";  // the tree; the executable beside it
  mkdir(top.c_str(), 0755);
  std::map<std::string, std::string> files;  // path -> content
  const auto put = [&](const std::string& path, std::string content) {
    WriteFile(top + "/" + path, content);
    files[path] = std::move(content);
  };
  for (int i = 0; i < 3; ++i) {
    put("big" + std::to_string(i),
        std::string(size_t{3} * 1024 * 1024 + static_cast<size_t>(i), static_cast<char>('x' + i)));
  }
  for (int i = 0; i < 40; ++i) {
    const std::string d =
        std::string("d") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10);
    mkdir((top + "/" + d).c_str(), 0755);
    mkdir((top + "/" + d + "/s").c_str(), 0755);
    put(d + "/f", d);
    put(d + "/s/x", d + "x");
    put(d + "/s/y-" + std::to_string(i * 997), std::string(static_cast<size_t>(i) * 4099, 'q'));
  }
  ASSERT_EQ(symlink("d07", (top + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (top + "/dangling").c_str()), 0);
  for (const std::string inner : {"f", "s/x", "s/y-6979"}) {
    files["link/" + inner] = files["d07/" + inner];
  }
  const std::string exe = dir / "sha1sum";
  ASSERT_EQ(PlaceExecutable(exe), 0);
  const HashName& sha1 = *LookupHashName("sha1sum");
  std::string want;
  for (const auto& [path, content] : files) want += StrHash(sha1, content) + "  " + path + "\n";
  RunSpec cmd;
  cmd.exe = exe;
  cmd.argv = {"sha1sum", "*/*/*", "*", "*/*", "d0?/*"};
  cmd.cwd = top;
  const RunResult on_all = hashsum::test::Run(cmd);
  RunResult on_one;
  WithProcessors(true, [&] { on_one = hashsum::test::Run(cmd); });
  if (IsSkipped()) return;
  EXPECT_EQ(on_all.out, want);
  EXPECT_EQ(on_all.err, "");
  EXPECT_EQ(on_all.exit_code, 0);
  EXPECT_EQ(on_one.out, want);
  EXPECT_EQ(on_one.exit_code, 0);
}

// Output that cannot be written ends the run at the first failed write, with
// status 1 and the cause, however many files are still being read.
TEST(FileOperands, FullDiskEndsTheRunWithTheCause) {
  if (!CanWrite("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  TempDir dir;
  for (int i = 0; i < 200; ++i) WriteFile(dir / ("f" + std::to_string(i)), std::to_string(i));
  const std::string exe = dir / "md5sum";
  ASSERT_EQ(PlaceExecutable(exe), 0);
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
