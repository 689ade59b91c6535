// SPDX-License-Identifier: Apache-2.0
// The built executable, started the ways people and scripts start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "known_answers.h"
#include "process_runner.h"

namespace hashsum::test {
namespace {

const std::string kEmptySha256 = KnownAnswerFor("sha256sum").empty;
const std::string kAbcSha1 = KnownAnswerFor("sha1sum").abc;

// A folder holding the executable under `name`.
class Linked {
 public:
  explicit Linked(const std::string& name) : path_(dir_ / name) {
    // A constructor cannot hold an ASSERT, which returns from its function, so a failed placement
    // is recorded here and the test runs on without its executable.
    EXPECT_EQ(PlaceExecutable(path_), 0) << path_;
  }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  // Declared before `path_` because members are initialised in this order and `path_` is built
  // from it.
  TempDir dir_;
  std::string path_;
};

// Inside a test body, Run would name the fixture's own member.
RunResult Launch(const RunSpec& cmd) { return Run(cmd); }

RunResult RunAs(const std::string& exe, std::vector<std::string> args, std::string input = "") {
  RunSpec cmd;
  cmd.exe = exe;
  // argv[0] is the path itself, so these runs cannot tell the executable's name from argv[0];
  // tests that need the two to differ fill in a RunSpec of their own.
  cmd.argv = {exe};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.input = std::move(input);
  return Run(cmd);
}

TEST(CommandLine, EveryNameThroughHardAndSymbolicLinks) {
  TempDir dir;
  for (const KnownAnswer& known : kKnownAnswers) {
    const std::string& name = known.name;
    const std::string hard = dir / name;
    ASSERT_EQ(PlaceExecutable(hard), 0);
    // A symbolic link under an algorithm's name, in a folder of its own.
    ASSERT_EQ(mkdir((dir / (std::string(name) + ".d")).c_str(), 0755), 0);
    // The hard link already holds `name` in `dir`, so the symbolic link of the same name needs the
    // subfolder.
    const std::string via_symlink = dir / (std::string(name) + ".d/" + name);
    ASSERT_EQ(symlink(BinaryPath().c_str(), via_symlink.c_str()), 0);
    // And one whose name carries an extension, which the name drops.
    const std::string with_extension = dir / (std::string(name) + ".lnk");
    ASSERT_EQ(symlink(BinaryPath().c_str(), with_extension.c_str()), 0);
    for (const std::string& exe : {hard, via_symlink, with_extension}) {
      // The spaces and the newline around "abc" must not count: the expected digest is the one of
      // the bare three bytes.
      const RunResult r = RunAs(exe, {}, "  abc\n");
      EXPECT_EQ(r.out, known.abc + "\n") << exe;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
    }
  }
}

TEST(CommandLine, ArgvZeroNeverSelects) {
#ifdef HASHSUM_NAME_FROM_ARGV0
  GTEST_SKIP() << "this system records no executable name: argv[0] stands in for it";
#endif
  Linked sha256("sha256sum");
  RunSpec cmd;
  cmd.exe = sha256.path();
  // The executable's name and argv[0] name two different algorithms, so the digest printed shows
  // which of them was used.
  cmd.argv = {"md5sum"};
  cmd.input = "abc";
  EXPECT_EQ(Launch(cmd).out, KnownAnswerFor("sha256sum").abc + "\n");

  // Started under a name that is no algorithm: argv[0] "sha1sum" does not help.
  cmd.exe = BinaryPath();
  cmd.argv = {"sha1sum"};
  const RunResult r = Launch(cmd);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(CommandLine, NameRule) {
  // One extension, from the last dot on, is dropped and the rest must match exactly, case
  // included. "sha512sum.bak" leaves "sha512sum" and "md5sum." leaves "md5sum", but
  // "md5sum.old.bin" leaves "md5sum.old", which is no algorithm. A null digest stands for a run
  // that prints nothing and still ends with status 0.
  const std::pair<const char*, const char*> cases[] = {
      {"sha512sum.exe", KnownAnswerFor("sha512sum").abc.c_str()},
      {"sha512sum.bak", KnownAnswerFor("sha512sum").abc.c_str()},
      {"md5sum.", KnownAnswerFor("md5sum").abc.c_str()},
      {"SHA512SUM", nullptr},
      {".md5sum", nullptr},
      {"md5sum.old.bin", nullptr},
  };
  for (const auto& [name, hex] : cases) {
    Linked exe(name);
    const RunResult r = RunAs(exe.path(), {}, "abc");
    EXPECT_EQ(r.out, hex ? std::string(hex) + "\n" : "") << name;
    EXPECT_EQ(r.exit_code, 0) << name;
  }
}

TEST(CommandLine, RelativeExecutablePath) {
  Linked exe("sha1sum");
  RunSpec cmd;
  // This path leads to the link only from the folder set as `cwd` below, so the run also shows
  // that a relative start still finds the algorithm's name.
  cmd.exe = "./sha1sum";
  cmd.argv = {"whatever"};
  cmd.cwd = exe.dir().path();
  cmd.input = "abc";
  EXPECT_EQ(Launch(cmd).out, kAbcSha1 + "\n");
}

TEST(CommandLine, AlgorithmFromFirstOperand) {
  // Not an algorithm name: the first operand chooses, and is not a file.
  EXPECT_EQ(RunAs(BinaryPath(), {"sha1sum"}, "abc\n").out, kAbcSha1 + "\n");
  // No algorithm at all: nothing printed, status 0.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"nosuch"}, {"SHA1SUM", "x"}}) {
    // In the last case "x" would be a missing file if it were taken as one; the empty error output
    // shows that operands are not looked at once no algorithm is chosen.
    const RunResult r = RunAs(BinaryPath(), args, "abc");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(CommandLine, NoAlgorithmLeavesStandardInputUnread) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"nosuch"}}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "still here", 10), 10);
    // With the writing end closed, the read further down returns 0 instead of blocking should the
    // program have emptied the pipe.
    close(fds[1]);
    RunSpec cmd;
    cmd.exe = BinaryPath();
    cmd.argv = {"hashsum"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // The program gets the reading end of a pipe that this test keeps open too, so whatever it
    // leaves unread can still be counted afterwards.
    cmd.stdin_fd = fds[0];
    const RunResult r = Launch(cmd);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
    char buf[32];
    // All 10 bytes of "still here" must come back; a smaller count means that the program took
    // some of them.
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 10);
    close(fds[0]);
  }
}

TEST(CommandLine, OptionErrorsAndHelp) {
  Linked exe("md5sum");
  const std::string usage = "Usage of prog:\n  -author\n    \t\n  -install string\n    \t\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n" + usage, 2},
      {{"-author=yes"}, "invalid boolean value \"yes\" for -author: parse error\n" + usage, 2},
      {{"-install"}, "flag needs an argument: -install\n" + usage, 2},
      {{"---"}, "bad flag syntax: ---\n" + usage, 2},
      {{"--help"}, usage, 0},
  };
  for (const Case& c : cases) {
    RunSpec cmd;
    cmd.exe = exe.path();
    // The usage text repeats argv[0], so a fixed "prog" keeps the expected output free of the
    // temporary folder's path.
    cmd.argv = {"prog"};
    cmd.argv.insert(cmd.argv.end(), c.args.begin(), c.args.end());
    cmd.input = "abc";
    const RunResult r = Launch(cmd);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // Help goes to standard error just as the errors do; only the status, 0 against 2, tells them
    // apart.
    EXPECT_EQ(r.exit_code, c.status) << c.args[0];
  }
}

TEST(CommandLine, AuthorWinsOverEverything) {
  Linked exe("md5sum");
  TempDir target;
  // "-install" has a valid folder and "x" is an operand, so each could have taken effect: the
  // checks below want the author text alone, five lines of it, and an untouched target.
  const RunResult r = RunAs(exe.path(), {"-author", "-install", target.path(), "x"}, "abc");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("welcome to our website "), 0u);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
  struct stat st;
  EXPECT_NE(stat((target / "md5sum").c_str(), &st), 0);  // nothing installed
}

TEST(CommandLine, EmptyInstallValueMeansAbsent) {
  Linked exe("md5sum");
  // With "-install=" the option is given but its value is empty; the run must digest standard
  // input as if the option were not there, not install into a folder without a name.
  EXPECT_EQ(RunAs(exe.path(), {"-install="}, "abc").out, KnownAnswerFor("md5sum").abc + "\n");
}

TEST(CommandLine, EmptyArgumentVector) {
#ifdef HASHSUM_TEST_EMULATOR
  GTEST_SKIP() << "the emulator cannot start a program with an empty argument vector";
#endif
  Linked exe("sha256sum");
  RunSpec cmd;
  cmd.exe = exe.path();
  // No argv[0] is passed at all, so the algorithm has to come from the executable's name, and
  // parsing must cope with a list that lacks even its first entry.
  cmd.argv = {};
  cmd.input = "abc";
  const RunResult r = Launch(cmd);
  EXPECT_EQ(r.out, KnownAnswerFor("sha256sum").abc + "\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(StandardStreams, ClosedAtStart) {
  Linked exe("sha256sum");
  RunSpec cmd;
  cmd.exe = exe.path();
  cmd.argv = {"sha256sum"};

  // One RunSpec serves all three runs, so each stream closed for a run is opened again before the
  // next; a flag left set would mix two cases.
  cmd.close_stdin = true;  // reads as empty
  RunResult r = Launch(cmd);
  EXPECT_EQ(r.out, kEmptySha256 + "\n");
  EXPECT_EQ(r.exit_code, 0);

  cmd.close_stdin = false;
  cmd.close_stdout = true;  // output vanishes without an error
  cmd.input = "abc";
  r = Launch(cmd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");

  cmd.close_stdout = false;
  cmd.close_stderr = true;  // an option error still ends with status 2
  cmd.argv = {"sha256sum", "-nosuch"};
  r = Launch(cmd);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

TEST(StandardStreams, BrokenPipeEndsTheProcessEvenWhenIgnored) {
  Linked exe("sha256sum");
  for (bool ignored : {false, true}) {
    RunSpec cmd;
    cmd.exe = exe.path();
    cmd.argv = {"sha256sum"};
    cmd.input = "abc";
    // An ignored signal stays ignored across exec, and a write to the broken pipe would then
    // merely fail with EPIPE. Ending by SIGPIPE in this case as well means that the program has to
    // put the default action back itself.
    cmd.ignore_sigpipe = ignored;
    cmd.stdout_reader_gone = true;
    const RunResult r = Launch(cmd);
    EXPECT_EQ(r.signal, SIGPIPE) << "ignored=" << ignored;
    EXPECT_EQ(r.err, "");
  }
}

// Another program may leave standard output non-blocking: a full pipe is
// waited on, as with any other, never taken for a write error that loses
// the lines after it.
TEST(StandardStreams, NonBlockingOutputWaitsForItsReader) {
  Linked exe("md5sum");
  TempDir files;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    char name[64];
    // The zero-padded number makes the order of names the order of creation, which is the order
    // `expected` is built in.
    std::snprintf(name, sizeof name, "a-file-with-a-longer-name-%04d.txt", i);
    const int fd = open((files / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    // Every file is empty, so each line carries the MD5 digest of no bytes and only the name
    // differs.
    expected += "d41d8cd98f00b204e9800998ecf8427e  " + std::string(name) + "\n";
  }
  // A line has 32 digits, 2 spaces, 34 characters of name and a newline, 69 bytes; 3000 of them
  // make 207000, well over the 131072 asked for here. With fewer files the pipe might never fill
  // and the test would pass without a wait.
  ASSERT_GT(expected.size(), 2u * 65536) << "more than a pipe holds";
  RunSpec cmd;
  cmd.exe = exe.path();
  // No shell is involved, so the pattern reaches the program as it stands and the program itself
  // expands it in `cwd`.
  cmd.argv = {"md5sum", "*"};
  cmd.cwd = files.path();
  cmd.stdout_nonblocking = true;
  cmd.stdout_read_delay_ms = 300;  // the pipe fills before it is read
  const RunResult r = Launch(cmd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

TEST(StandardStreams, FailedWriteIsReportedNotLost) {
  if (!CanWrite("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  Linked exe("sha256sum");
  RunSpec cmd;
  cmd.exe = exe.path();
  cmd.argv = {"sha256sum"};
  cmd.input = "abc";
  // Writes to this device fail with ENOSPC although opening it succeeds, so the digest is computed
  // and only its output is lost; that alone must give the message and status 1.
  cmd.stdout_path = "/dev/full";
  const RunResult r = Launch(cmd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "hashsum: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
}

TEST(DigestLibrary, ReadsNoConfigurationFile) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Linked exe("sha256sum");
  TempDir out;
  RunSpec cmd;
  cmd.exe = "/usr/bin/strace";
  cmd.argv = StartedBy(
      {"strace", "-f", "-e", "trace=open,openat,stat,newfstatat,access,read", "-o", out / "trace"},
      exe.path(), {});
  cmd.input = "abc";
  // The leak checker of a sanitized build cannot run under ptrace.
  cmd.env.emplace();
  // A list set in `env` takes the place of the inherited environment, so the current one is copied
  // first; without this the program would start with the sanitizer option alone.
  for (char** e = environ; *e != nullptr; ++e) cmd.env->emplace_back(*e);
  cmd.env->emplace_back("ASAN_OPTIONS=detect_leaks=0");
  const RunResult r = Launch(cmd);
  // strace ends with the status of the program it traced, so this covers both a tracer that could
  // not start and a digest run that failed.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, KnownAnswerFor("sha256sum").abc + "\n");
  const RunResult trace = RunAs("/bin/cat", {out / "trace"});
  // The trace is real: it shows standard input being read (a static build
  // opens no file at all).
  ASSERT_NE(trace.out.find("read(0, \"abc\""), std::string::npos) << trace.out;
  // These searches prove something only because the check above has found the traced read: an
  // empty trace would satisfy them too.
  EXPECT_EQ(trace.out.find("openssl.cnf"), std::string::npos) << trace.out;
  EXPECT_EQ(trace.out.find("OPENSSL_CONF"), std::string::npos);
}

}  // namespace
}  // namespace hashsum::test
