// SPDX-License-Identifier: Apache-2.0
#include "main/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "banner/banner.h"
#include "fakes.h"
#include "install_lines.h"
#include "known_answers.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

// Checks digest runs and the choice between kinds of run against an in-memory disk whose files all
// hold "abc", so an expected line is a known digest plus a name. The death test runs
// DigestOperands in a child process on a disk that fails at one path, then reads from a real file
// the lines that were out before the exit. The RunMain table passes in services that note their
// use in one shared Touches, so a case checks output, messages and status as well as which
// services were asked, and in what order.
const std::string kMd5Abc = test::KnownAnswerFor("md5sum").abc;
const std::string kSha256Abc = test::KnownAnswerFor("sha256sum").abc;

// Puts lines into a file, so that what a run wrote before it ended can be
// read by the test that watched it end.
class FileSink final : public LineSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  // The sink keeps no buffer of its own, so a line put before the process exits needs no later
  // flush or destructor.
  void Put(std::string_view line) override { WriteAll(fd_, line); }

 private:
  int fd_;
};

// The services a run asked for, each named once, in the order first asked.
class Touches {
 public:
  void Note(const std::string& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A linear search rather than a set, because the order of first use is part of what the tests
    // compare. The lock covers the search and the insertion together, so two threads noting the
    // same service can't both add it.
    if (std::find(names_.begin(), names_.end(), service) == names_.end()) names_.push_back(service);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// An in-memory disk: each folder of `dirs` lists its names, and every file
// of `files` holds "abc", as does standard input (descriptor 0). Opening or
// listing `fail_path` fails with `fail_error`; reading `failing_read` (""
// for standard input) fails with EIO. With `touches`, reading
// standard input is noted as "stdin", making a link as "links", anything
// else as "disk". Safe to use from several threads.
class MemoryDisk final : public test::FailingDisk {
 public:
  MemoryDisk(std::map<std::string, std::vector<std::string>> dirs, std::set<std::string> files,
             Touches* touches = nullptr)
      : dirs_(std::move(dirs)), files_(std::move(files)), touches_(touches) {
    // Standard input is open from the start under the empty path, which is how a `failing_read` of
    // "" selects it.
    open_[0] = {"", 0};
  }

  // These three are read without a lock, so set them before the run starts its threads.
  std::string fail_path;
  int fail_error = 0;
  // Unset equals no path at all; a plain string couldn't say that, since "" already means standard
  // input.
  std::optional<std::string> failing_read;

  PathStatus Stat(const std::string& path) override {
    Note("disk");
    PathStatus st;
    st.is_dir = dirs_.count(path) != 0;
    st.is_regular = files_.count(path) != 0;
    st.ok = st.is_dir || st.is_regular;
    st.size = st.is_regular ? 3 : 0;
    // The inode follows from the path, so a path and a descriptor opened on it report the same
    // one, and different paths count as different files.
    st.inode = std::hash<std::string>()(path);
    return st;
  }
  PathStatus LStat(const std::string& path) override { return Stat(path); }
  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    Note("disk");
    // Tested before the lookup, so the chosen error wins even for a folder that exists.
    if (path == fail_path) return fail_error;
    const auto dir = dirs_.find(path);
    if (dir == dirs_.end()) return ENOENT;
    // No kind is given with the names, so a caller that needs one has to ask Stat.
    for (const std::string& name : dir->second) visit(name, FileKind::kUnknown);
    return 0;
  }
  OpenResult OpenRead(const std::string& path) override {
    Note("disk");
    if (path == fail_path) return {-1, fail_error};
    if (files_.count(path) == 0) return {-1, ENOENT};
    std::lock_guard<std::mutex> lock(mutex_);
    open_[next_fd_] = {path, 0};
    // Descriptors start after the three standard ones and are never reused, since Close leaves the
    // entry in `open_`.
    return {next_fd_++, 0};
  }
  OpenResult OpenReadNoWait(const std::string& path) override { return OpenRead(path); }
  PathStatus FStat(int fd) override {
    if (fd == 0) {
      Note("stdin");
      return {.ok = true};  // a pipe
    }
    std::string path;
    {
      // Held only to copy the path out; Stat reads just the constant maps and needs no lock of
      // this class.
      std::lock_guard<std::mutex> lock(mutex_);
      path = open_[fd].first;
    }
    return Stat(path);
  }
  long Read(int fd, void* buf, size_t size) override {
    Note(fd == 0 ? "stdin" : "disk");
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes before any bytes are copied, so a failing input gives no data at all, not a partial
    // read.
    if (open_[fd].first == failing_read) {
      errno = EIO;
      return -1;
    }
    size_t& offset = open_[fd].second;
    // The offset never passes 3, so the subtraction can't wrap. A buffer of 2 bytes gets 2, then
    // 1, then 0 for the end of the file; a large one gets 3, then 0.
    const size_t n = std::min<size_t>(size, 3 - offset);
    std::memcpy(buf, &"abc"[offset], n);
    offset += n;
    return static_cast<long>(n);
  }
  // Noted as "disk" for any descriptor, so a run that closed standard input would fail the cases
  // that expect only "stdin".
  void Close(int) override { Note("disk"); }
  bool HardLink(const std::string&, const std::string&) override {
    Note("links");
    return true;
  }

 private:
  void Note(const std::string& service) {
    if (touches_ != nullptr) touches_->Note(service);
  }

  const std::map<std::string, std::vector<std::string>> dirs_;
  const std::set<std::string> files_;
  Touches* const touches_;
  std::mutex mutex_;
  std::map<int, std::pair<std::string, size_t>> open_;  // path and offset
  int next_fd_ = 3;
};

// Operands are digested in sorted order, so with "c", "a", "b" and a failure at "b" only the line
// of "a" is out, and "c" is never reached.
TEST(DigestOperandsDeathTest, OutOfDescriptorsOrMemoryEndsTheRun) {
  const HashName& md5 = *LookupHashName("md5sum");
  const struct {
    std::vector<std::string> operands;
    std::string fail_path;
    int error;
    std::string out;  // written before the failure, kept
    // Where a stream's differs (up to kStreamedUpTo processors): a folder
    // is listed only once the lines before its paths are out; on more, the
    // whole list comes before any line.
    std::optional<std::string> streamed = std::nullopt;
  } cases[] = {
      {{"*"}, ".", ENOMEM, ""},
      {{"*"}, ".", EMFILE, ""},
      {{"*"}, "b", EMFILE, kMd5Abc + "  a\n"},
      {{"c", "a", "b"}, "b", ENFILE, kMd5Abc + "  a\n"},
      {{"*"}, "c", ENOMEM, kMd5Abc + "  a\n" + kMd5Abc + "  b\n"},
      {{"t/*/*"}, "t/d2", EMFILE, "", kMd5Abc + "  t/d1/x\n"},
  };
  for (const auto& c : cases) {
    // One and two processors take the stream, without and with a second thread; the last count is
    // the first to build the whole list.
    for (const int cpus : {1, 2, kStreamedUpTo + 1}) {
      test::TempDir dir;
      const std::string out_path = dir / "out";
      test::WriteFile(out_path, "");
      // The statement runs in a child process, whose memory the parent can't see, so the lines go
      // through a real file. The closing _exit(0) turns a run that wrongly carries on into a
      // status mismatch.
      EXPECT_EXIT(
          {
            const int fd = open(out_path.c_str(), O_WRONLY);
            FileSink sink(fd);
            test::CaptureSink err;
            MemoryDisk disk(
                {{".", {"a", "b", "c"}}, {"t", {"d1", "d2"}}, {"t/d1", {"x"}}, {"t/d2", {"y"}}},
                {"a", "b", "c", "t/d1/x", "t/d2/y"});
            disk.fail_path = c.fail_path;
            disk.fail_error = c.error;
            DigestOperands(md5, c.operands, disk, sink, err, cpus);
            _exit(0);
          },
          ::testing::ExitedWithCode(1), "^hashsum: " + std::string(std::strerror(c.error)) + "\n$")
          << c.fail_path << ", " << cpus << " processors";
      EXPECT_EQ(test::ReadFile(out_path),
                cpus <= kStreamedUpTo ? c.streamed.value_or(c.out) : c.out)
          << c.fail_path << ", " << cpus << " processors";
    }
  }
}

TEST(DigestOperandsTest, OtherFailuresSkipTheFileSilently) {
  const HashName& md5 = *LookupHashName("md5sum");
  for (const int error : {ENOENT, EACCES, EISDIR, ELOOP, ENAMETOOLONG}) {
    for (const int cpus : {1, 2}) {
      test::CaptureSink sink, err;
      MemoryDisk disk({{".", {"a", "b", "c"}}}, {"a", "b", "c"});
      disk.fail_path = "b";
      disk.fail_error = error;
      // True, because a file that couldn't be opened doesn't count as an input without a true
      // digest.
      EXPECT_TRUE(DigestOperands(md5, {"*"}, disk, sink, err, cpus));
      std::string out;
      for (const std::string& line : sink.lines) out += line;
      EXPECT_EQ(out, kMd5Abc + "  a\n" + kMd5Abc + "  c\n") << error << ", " << cpus;
      EXPECT_TRUE(err.lines.empty()) << error << ", " << cpus;
    }
  }
}

std::string Banner() {
  test::CaptureSink sink;
  AuthorInformation(sink);
  std::string text;
  for (const std::string& line : sink.lines) text += line;
  return text;
}

// What the installation reports when every link in `dir` is made.
std::string Linked(const std::string& dir, const std::string& exe) {
  // `dir` must end in a slash, as each name is appended directly. The lines follow the order of
  // HashNames, so the installation has to report in that order too.
  std::string text;
  for (const HashName& entry : HashNames) {
    text += test::Made(dir + std::string(entry.name), exe);
  }
  return text;
}

TEST(RunMainTest, PrecedenceAndWhatEachRunTouches) {
  const PathResult hashsum = {"/bin/hashsum", true};
  const PathResult sha256sum = {"/usr/bin/sha256sum", true};
  const struct {
    const char* what;
    CommandLine line;
    PathResult exe;
    std::string out;
    std::vector<std::string> touched;
    // A read of this fails ("" for standard input): no line, its message,
    // and status 1.
    std::optional<std::string> failing_read = std::nullopt;
    int status = 0;
    std::string err = "";
  } cases[] = {
      {"the banner beats everything", {true, "/d", {"md5sum", "a"}}, sha256sum, Banner(), {}},
      {"installing beats a digest run",
       {false, "/d", {"md5sum", "a"}},
       sha256sum,
       Linked("/d/", sha256sum.path),
       {"exe", "disk", "links"}},
      {"a relative folder asks the working directory",
       {false, "d", {}},
       hashsum,
       Linked("/w/d/", hashsum.path),
       {"exe", "cwd", "disk", "links"}},
      {"no executable path, no links", {false, "/d", {}}, {"", false}, "", {"exe"}},
      {"the command name chooses; standard input",
       {false, "", {}},
       sha256sum,
       kSha256Abc + "\n",
       {"exe", "cpus", "stdin"}},
      {"the command name chooses; the first operand is a file",
       {false, "", {"md5sum"}},
       sha256sum,
       kSha256Abc + "  md5sum\n",
       {"exe", "cpus", "disk"}},
      {"a failed path query still names the command",
       {false, "", {}},
       {sha256sum.path, false},
       kSha256Abc + "\n",
       {"exe", "cpus", "stdin"}},
      {"the first operand chooses and is consumed; standard input",
       {false, "", {"md5sum"}},
       hashsum,
       kMd5Abc + "\n",
       {"exe", "cpus", "stdin"}},
      {"the first operand chooses and is consumed; the rest are files",
       {false, "", {"md5sum", "md5sum", "a"}},
       hashsum,
       kMd5Abc + "  a\n" + kMd5Abc + "  md5sum\n",
       {"exe", "cpus", "disk"}},
      {"a file whose read fails: the others' lines, its message, status 1",
       {false, "", {"md5sum", "md5sum", "a"}},
       hashsum,
       kMd5Abc + "  md5sum\n",
       {"exe", "cpus", "disk"},
       "a",
       1,
       "hashsum: a: " + std::string(std::strerror(EIO)) + "\n"},
      {"standard input whose read fails: no line, its message, status 1",
       {false, "", {}},
       sha256sum,
       "",
       {"exe", "cpus", "stdin"},
       "",
       1,
       "hashsum: standard input: " + std::string(std::strerror(EIO)) + "\n"},
      {"no algorithm and no operand: nothing", {false, "", {}}, hashsum, "", {"exe"}},
      {"no algorithm found: nothing", {false, "", {"sha256", "a"}}, hashsum, "", {"exe"}},
  };
  for (const auto& c : cases) {
    Touches touches;
    // Built anew for each case, so no notes or offsets carry over. "/w/d" is where the relative
    // folder "d" lands under the working directory "/w".
    MemoryDisk disk({{"/d", {}}, {"/w/d", {}}}, {"a", "md5sum"}, &touches);
    disk.failing_read = c.failing_read;
    test::CaptureSink out, err;
    const Services services{
        .disk = disk,
        .out = out,
        .err = err,
        .stdin_fd = 0,
        .executable_path =
            [&] {
              touches.Note("exe");
              return c.exe;
            },
        .working_directory = [&]() -> PathResult {
          touches.Note("cwd");
          return {"/w", true};
        },
        .usable_cpus =
            [&] {
              touches.Note("cpus");
              // Two keeps the digest runs on the stream but with more than one thread, which is
              // why the disk and the notes need their locks.
              return 2;
            },
    };
    // RunMain takes the line by value and may erase its first operand; the case keeps its own
    // copy.
    EXPECT_EQ(RunMain(c.line, services), c.status) << c.what;
    std::string written, told;
    for (const std::string& line : out.lines) written += line;
    for (const std::string& line : err.lines) told += line;
    EXPECT_EQ(written, c.out) << c.what;
    EXPECT_EQ(told, c.err) << c.what;
    // Order counts here: the executable path is asked before the processor count, and a run
    // without an algorithm stops after the path.
    EXPECT_EQ(touches.Names(), c.touched) << c.what;
  }
}

}  // namespace
}  // namespace hashsum
