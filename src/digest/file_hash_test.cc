// SPDX-License-Identifier: Apache-2.0
#include "digest/file_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chunky_disk.h"
#include "digest/cpu_budget.h"
#include "fakes.h"
#include "known_answers.h"
#include "read/read_plan.h"
#include "read/thread_reads.h"
#include "str_hash.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::CaptureSink;
using test::TempDir;
using test::WriteFile;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

const HashName& Sha256() { return *LookupHashName("sha256sum"); }

TEST(FileHash, LinesForRegularFiles) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", test::KnownAnswerFor("sha256sum").empty},
      {Pattern(8192), "3faac63d133ee546e983a131136bc44c9d3c0910d1c6b143d60509ef90a386e7"},
      {Pattern(8193), "a4a178ddca9e1b86a9d1fecc56c4a51fb330b546b2d5d5de3c58addf0c2ecda2"},
  };
  CaptureSink out;
  FileHasher hasher(Sha256(), SystemDisk());
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    WriteFile(path, cases[i].bytes);
    hasher.FileHash(path, out);
    expected.push_back(cases[i].hex + "  " + path + "\n");
  }
  EXPECT_EQ(out.lines, expected);
}

// Past its first mebibyte, a file with enough left is read on a second
// thread and digested in pieces smaller than what each read hands over:
// every byte still counts once, in order, whatever the size around the
// blocks' edges.
TEST(FileHash, FileReadOnASecondThreadDigestsEveryByteInOrder) {
  TempDir dir;
  constexpr size_t kBuffer = FileHasher::kBufferSize, kBlock = ThreadReads::kBlock;
  // The least a thread is started for, and more, around the edges of the
  // reads and of the thread's blocks.
  constexpr size_t kLeast = kHeadBytes + kThreadFrom;
  const std::string data = test::NonRepeating(kLeast + 4 * kBlock + 8191);
  for (const char* name : {"sha1sum", "sha256sum", "sha3sum512"}) {
    const HashName& hash = *LookupHashName(name);
    for (const size_t size :
         {kLeast, kLeast + 1, kLeast + 9 * kBuffer, kLeast + 5 * kBlock - 1, data.size()}) {
      const std::string path = dir / "big";
      WriteFile(path, data.substr(0, size));
      CpuBudget budget(2);  // a processor to spare: the second thread reads
      CaptureSink out;
      FileHasher hasher(hash, SystemDisk(), &budget);
      hasher.FileHash(path, out);
      ASSERT_EQ(out.lines.size(), 1u) << name << ", " << size << " bytes";
      EXPECT_EQ(out.lines[0],
                StrHash(hash, std::string_view(data).substr(0, size)) + "  " + path + "\n")
          << name << ", " << size << " bytes";
      EXPECT_TRUE(budget.TryTake() && budget.TryTake()) << "the processor lent is given back";
    }
  }
}

// Files opened ahead of their turn and digested there, some written again
// (grown, shortened or the same) after they were opened: each line is of the
// bytes they hold by then, the status having moved since the opening.
TEST(FileHash, FilesOpenedAheadGiveTheLinesReadingWould) {
  TempDir dir;
  // Its size when opened ahead; then grown or shortened before its digest.
  struct File {
    size_t size;
    long change;
  } files[] = {
      {0, 0},
      {1, 0},
      {65536, 0},
      {300001, 5000},
      {1024 * 1024, -1024 * 1024 + 999},
      {3 << 20, 0},
      {(3 << 20) + 1, 4096},
  };
  const HashName& hash = Sha256();
  std::vector<std::string> opened, paths;
  for (size_t k = 0; k < std::size(files); ++k) {
    paths.push_back(dir / ("f" + std::to_string(k)));
    opened.push_back(test::NonRepeating(files[k].size + 7 * k).substr(7 * k));
  }
  std::vector<std::string> data = opened;
  for (const bool second_thread : {false, true}) {
    for (size_t k = 0; k < std::size(files); ++k) WriteFile(paths[k], opened[k]);
    CpuBudget budget(2);
    FileHasher hasher(hash, SystemDisk(), second_thread ? &budget : nullptr);
    std::vector<AheadFile> ahead;
    for (const std::string& path : paths) ahead.push_back(hasher.OpenAhead(path));
    for (size_t k = 0; k < std::size(files); ++k) {
      data[k] = opened[k];
      if (files[k].change > 0) {
        data[k] += test::NonRepeating(static_cast<size_t>(files[k].change));
      } else if (files[k].change < 0) {
        data[k].resize(static_cast<size_t>(static_cast<long>(data[k].size()) + files[k].change));
      }
      WriteFile(paths[k], data[k]);
    }
    for (size_t k = 0; k < std::size(files); ++k) {
      DigestBytes digest;
      const std::string where =
          "file of " + std::to_string(files[k].size) + (second_thread ? ", second thread" : "");
      ASSERT_EQ(hasher.DigestAhead(ahead[k], digest), AheadResult::kLine) << where;
      EXPECT_EQ(ahead[k].fd, -1) << where;  // closed
      std::string hex;
      digest.AppendHexTo(hex);
      EXPECT_EQ(hex, StrHash(hash, data[k])) << where;
    }
  }
}

// The real disk, noting what each read asks for and each hint.
class AskingDisk : public test::FailingDisk {
 public:
  std::map<int, std::vector<size_t>> asked;  // by descriptor, in order
  std::vector<std::pair<uint64_t, uint64_t>> hints;
  int last_opened = -1;

  PathStatus Stat(const std::string& path) override { return real_.Stat(path); }
  OpenResult OpenRead(const std::string& path) override {
    const OpenResult opened = real_.OpenRead(path);
    asked.erase(opened.fd);
    last_opened = opened.fd;
    return opened;
  }
  OpenResult OpenReadNoWait(const std::string& path) override { return OpenRead(path); }
  PathStatus FStat(int fd) override { return real_.FStat(fd); }
  long Read(int fd, void* buf, size_t size) override {
    asked[fd].push_back(size);
    return real_.Read(fd, buf, size);
  }
  void WillRead(int, uint64_t offset, uint64_t length) override {
    hints.emplace_back(offset, length);
  }
  void Close(int fd) override { real_.Close(fd); }

 private:
  Disk& real_ = SystemDisk();
};

// A small file is asked for in buffers, and whole once opened ahead; a
// larger one's first read, up to its first MiB, asks for one page, and no
// hint covers it, so that the system's read-ahead grows from that page.
// Every byte still counts.
TEST(FileHash, FileUpToItsHeadIsFirstAskedForOnePage) {
  TempDir dir;
  constexpr size_t kBuffer = FileHasher::kBufferSize;
  struct Case {
    size_t size;
    size_t first, second;  // what the first two reads ask for (a read stops at the size)
    bool hinted;
  } cases[] = {
      {1000, 1000, 0, true},
      {kReadWholeUpTo, kBuffer, kBuffer, true},
      {kReadWholeUpTo + 1, kOnePage, kBuffer, false},
      {kHeadBytes, kOnePage, kBuffer, false},
      {3 << 20, kBuffer, kBuffer, false},
  };
  const HashName& hash = Sha256();
  for (const Case& c : cases) {
    const std::string path = dir / std::to_string(c.size);
    const std::string data = test::NonRepeating(c.size);
    WriteFile(path, data);
    for (const bool ahead : {false, true}) {
      const std::string where = std::to_string(c.size) + (ahead ? ", opened ahead" : "");
      AskingDisk disk;
      FileHasher hasher(hash, disk);
      std::string line;
      if (ahead) {
        AheadFile file = hasher.OpenAhead(path);
        DigestBytes digest;
        ASSERT_EQ(hasher.DigestAhead(file, digest), AheadResult::kLine) << where;
        digest.AppendHexTo(line);
        line += "  " + path + "\n";
        EXPECT_EQ(disk.hints.size(), c.hinted ? 1U : 0U) << where;
        if (c.hinted && !disk.hints.empty()) {
          EXPECT_EQ(disk.hints[0], std::make_pair(uint64_t{0}, uint64_t{c.size})) << where;
        }
      } else {
        CaptureSink out;
        ASSERT_TRUE(hasher.FileHash(path, out).line) << where;
        line = out.lines.at(0);
      }
      EXPECT_EQ(line, StrHash(hash, data) + "  " + path + "\n") << where;
      const std::vector<size_t>& sizes = disk.asked[disk.last_opened];
      ASSERT_GE(sizes.size(), c.second == 0 ? 1U : 2U) << where;
      EXPECT_EQ(sizes[0], c.first) << where;
      if (c.second != 0) {
        EXPECT_EQ(sizes[1], c.second) << where;
      }
    }
  }
}

// Files opened ahead and left for their turn are closed, and their turn
// decides.
TEST(FileHash, FilesLeftForTheirTurnAreClosed) {
  TempDir dir;
  FileHasher hasher(Sha256(), SystemDisk());
  for (int k = 0; k < 3; ++k) {
    const std::string path = dir / std::to_string(k);
    WriteFile(path, test::NonRepeating(4096));
    AheadFile file = hasher.OpenAhead(path);
    ASSERT_GE(file.fd, 0);
    const int fd = file.fd;
    hasher.LeaveForItsTurn(file);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.result, AheadResult::kInTurn);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // no longer open
  }
}

// Another process cuts the file short and writes its bytes back, again and
// again, while it is digested every way it may be read: each line is the
// digest of some prefix of the file, or there is none and the file is said
// to have changed; never one of bytes the file never held (zeros where a page was not yet written
// back, or that the cut put into a cached page while a read copied it out).
TEST(FileHash, FileCutAndWrittenBackGivesAPrefixOrNoLine) {
  TempDir dir;
  const std::string path = dir / "changing";
  constexpr size_t kPage = 4096;
  // Long enough that its rest is read on a second thread where one is free.
  const std::string data =
      test::NonRepeating(kHeadBytes + kThreadFrom + 2 * 1024 * 1024 + 3 * kPage);
  WriteFile(path, data);
  const HashName& hash = *LookupHashName("sha1sum");
  // Whatever a reader finds, the file's size is a multiple of a page: it is
  // cut at page boundaries and grows a page at a time as it is written.
  std::set<std::string> prefixes;
  DigestState running(hash), copy(hash);
  running.Reset();
  for (size_t at = 0;; at += kPage) {
    copy.CopyFrom(running);
    prefixes.insert(copy.FinishHex());
    if (at == data.size()) break;
    running.Update(data.data() + at, kPage);
  }
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Its own copy, every page written: a write from a page that faults
    // part-way would leave the size between pages for a moment.
    std::string bytes(data.size(), '\0');
    std::memcpy(bytes.data(), data.data(), data.size());
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) _exit(1);
    const size_t cuts[] = {kPage, 1024 * 1024, 3 * 1024 * 1024 + kPage, 7 * 1024 * 1024,
                           data.size() - kPage};
    for (size_t k = 0;; k = (k + 1) % std::size(cuts)) {
      const size_t cut = cuts[k];
      if (ftruncate(fd, static_cast<off_t>(cut)) != 0 ||
          pwrite(fd, bytes.data() + cut, data.size() - cut, static_cast<off_t>(cut)) !=
              static_cast<ssize_t>(data.size() - cut)) {
        _exit(1);
      }
      // Whole for a moment after each round of cuts: a reading that changes
      // nothing can then finish, wherever cutting is quick.
      if (k + 1 == std::size(cuts)) usleep(2000);
    }
  }
  struct Way {
    const char* what;
    bool second_thread;
  } ways[] = {
      {"through the cache", false},
      {"on a second thread", true},
  };
  const std::string whole = StrHash(hash, data);
  int lines = 0, cut_short = 0;
  for (int round = 0; round < 90; ++round) {
    for (const Way& way : ways) {
      Disk& disk = SystemDisk();
      CpuBudget budget(2);
      CaptureSink out;
      FileHasher hasher(hash, disk, way.second_thread ? &budget : nullptr);
      const InTurnResult result = hasher.FileHash(path, out);
      if (out.lines.empty()) {
        // Never in silence.
        EXPECT_TRUE(result.failure.changed) << way.what << ", round " << round;
        continue;
      }
      ASSERT_EQ(out.lines.size(), 1u);
      const std::string hex = out.lines[0].substr(0, out.lines[0].find(' '));
      EXPECT_EQ(prefixes.count(hex), 1u) << way.what << ", round " << round;
      ++lines;
      cut_short += hex != whole;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_GT(lines, 0);
  RecordProperty("lines of a file found cut short", cut_short);
}

TEST(FileHash, SkipsWhatCannotBeDigested) {
  TempDir dir;
  const std::string good = dir / "good";
  WriteFile(good, "abc");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  CaptureSink out;
  FileHasher hasher(*LookupHashName("md5sum"), SystemDisk());
  for (const std::string& path : {dir / "missing", dir / "sub", dir / "dangling", good}) {
    hasher.FileHash(path, out);
  }
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], test::KnownAnswerFor("md5sum").abc + "  " + good + "\n");
}

TEST(FileHash, NamedPipeIsReadToItsEnd) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (int i = 0; i < 3; ++i) {
      if (write(fd, "a", 1) != 1) break;
    }
    close(fd);
  });
  CaptureSink out;
  FileHasher hasher(Sha256(), SystemDisk());
  hasher.FileHash(fifo, out);
  writer.join();
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], StrHash(Sha256(), "aaa") + "  " + fifo + "\n");
}

// A disk whose files hold fixed contents, handed out in small pieces, whose
// reads can fail part-way, and one of whose files has every reading and
// every status query scripted. Its clock moves only when slept on.
class FakeDisk : public test::FailingDisk {
 public:
  std::map<std::string, std::string> files;
  std::string failing;                // reading this file fails...
  size_t fail_at = 5;                 // ...once this many of its bytes are read
  std::set<std::string> directories;  // read like files, as some systems do
  std::string no_status;              // the status query of this one fails...
  int status_error = EIO;             // ...with this errno
  // For `changing`: the bytes each reading finds, and the size and
  // modification time each status query shows, in order (the last stands
  // for any later one); the queries in `failing_queries` (counted from 0)
  // fail with EIO instead.
  struct Shown {
    uint64_t size;
    int64_t modified;
  };
  std::string changing;
  std::vector<std::string> readings;
  std::vector<Shown> statuses;
  std::set<size_t> failing_queries;
  StatusFacts facts;                 // of every file
  int64_t clock = int64_t{1} << 62;  // long after any time shown
  int64_t read_takes = 0;            // the clock moves on so much a read
  std::vector<int64_t> slept_until;  // the clock after each sleep
  std::vector<int> closed;
  int seeks = 0;          // readings after the first
  size_t bytes_read = 0;  // of every file

  OpenResult OpenRead(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return {-1, ENOENT};
    open_.push_back({it->first, 0});
    return {static_cast<int>(open_.size() - 1) + 100, 0};
  }
  PathStatus FStat(int fd) override {
    const std::string& path = open_[static_cast<size_t>(fd - 100)].first;
    if (path == no_status) return {.error = status_error};
    const bool dir = directories.count(path) != 0;
    PathStatus status{true, dir, !dir, dir ? 0 : files[path].size()};
    if (path == changing) {
      if (failing_queries.count(queries_) != 0) {
        ++queries_;
        return {.error = EIO};
      }
      const Shown& shown = statuses[std::min(queries_++, statuses.size() - 1)];
      status.size = shown.size;
      status.modified = shown.modified;
    }
    return status;
  }
  bool Seek(int fd, uint64_t to) override {
    ++seeks;
    open_[static_cast<size_t>(fd - 100)].second = static_cast<size_t>(to);
    return true;
  }
  long Read(int fd, void* buf, size_t size) override {
    auto& [path, offset] = open_[static_cast<size_t>(fd - 100)];
    if (path == failing && offset >= fail_at) {
      errno = EIO;
      return -1;
    }
    const std::string& bytes =
        path == changing ? readings[std::min(static_cast<size_t>(seeks), readings.size() - 1)]
                         : files[path];
    size_t n = std::min({size, bytes.size() - std::min(offset, bytes.size()), size_t{5}});
    if (path == failing && offset < fail_at) n = std::min(n, fail_at - offset);
    std::memcpy(buf, bytes.data() + offset, n);
    offset += n;
    bytes_read += n;
    clock += read_takes;
    return static_cast<long>(n);
  }
  StatusFacts StatusFactsOf(int) override { return facts; }
  int64_t Now() override { return clock; }
  void Sleep(int64_t nanoseconds) override {
    clock += nanoseconds;
    slept_until.push_back(clock);
  }
  void Close(int fd) override { closed.push_back(fd); }

 private:
  std::vector<std::pair<std::string, size_t>> open_;
  size_t queries_ = 0;
};

// A file that opened and fails part-way gives no line and says why; the
// run goes on with the next file.
TEST(FileHash, ReadErrorGivesNoLineAndTheCause) {
  for (const size_t fail_at : {size_t{0}, size_t{5}, size_t{7}}) {
    FakeDisk disk;
    disk.files = {{"a", "hello world"}, {"b", "second file"}};
    disk.failing = "a";
    disk.fail_at = fail_at;
    CaptureSink out;
    FileHasher hasher(Sha256(), disk);
    const InTurnResult failed = hasher.FileHash("a", out);
    EXPECT_FALSE(failed.line) << fail_at;
    EXPECT_EQ(failed.error, 0) << fail_at;  // no failure of the process
    EXPECT_EQ(failed.failure.read_error, EIO) << fail_at;
    EXPECT_FALSE(failed.failure.changed) << fail_at;
    const InTurnResult next = hasher.FileHash("b", out);
    EXPECT_TRUE(next.line && !next.failure.Any()) << fail_at;
    EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), "second file") + "  b\n"});
    // Each closed once, the failed one too.
    EXPECT_EQ(disk.closed, (std::vector<int>{100, 101})) << fail_at;
  }
}

// A directory is told by the status of what was opened, not by its read
// failing: on some systems a directory reads like a file. A file that opened
// but whose status cannot be had gives no line, and says why.
TEST(FileHash, DirectoryPrintsNothingAndUnknownStatusIsTold) {
  FakeDisk disk;
  disk.files = {{"dir", "entries"}, {"odd", "abc"}, {"z", "abc"}};
  disk.directories = {"dir"};
  disk.no_status = "odd";
  disk.status_error = EOVERFLOW;  // a time a 32-bit status cannot hold
  CaptureSink out;
  FileHasher hasher(Sha256(), disk);
  for (const char* path : {"dir", "odd", "z"}) {
    const InTurnResult result = hasher.FileHash(path, out);
    EXPECT_EQ(result.error, 0) << path;
    EXPECT_FALSE(result.failure.changed) << path;
    EXPECT_EQ(result.failure.read_error, std::string(path) == "odd" ? EOVERFLOW : 0) << path;
  }
  EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), "abc") + "  z\n"});
  EXPECT_EQ(disk.closed, (std::vector<int>{100, 101, 102}));

  // Unless the query failed for want of memory: no property of the file, but
  // a failure of the process, which ends the run (the file closed all the
  // same).
  disk.status_error = ENOMEM;
  disk.closed.clear();
  out.lines.clear();
  EXPECT_EQ(hasher.FileHash("odd", out).error, ENOMEM);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(disk.closed, (std::vector<int>{103}));
}

// A regular file is given its line only by a reading its status shows it
// held still through: the same size and modification time before and
// after, and the reading ending exactly at that size. Otherwise it is read
// again from its start, three readings at most; one whose status moved in
// every reading gives no line and says so, even where the readings agree.
TEST(FileHash, LineOnlyFromAReadingTheFileHeldStillThrough) {
  const std::string v0 = "a file of a few pieces", v1 = "b file of a few pieces",
                    grown = v0 + ", grown since", text = "what a kernel's file holds";
  constexpr int64_t t1 = 1000000001, t2 = 1000000002, t3 = 1000000003, t4 = 1000000004;
  struct Case {
    const char* what;
    std::vector<std::string> readings;
    std::vector<FakeDisk::Shown> statuses;
    std::optional<std::string> line;  // the bytes whose digest it is
    int readings_made;
    size_t bytes_read;
    std::set<size_t> failing_queries = {};
    StatusFacts::Sizes sizes = StatusFacts::Sizes::kWhereShown;
  } cases[] = {
      {"held still", {v0}, {{22, t1}}, v0, 1, 22},
      {"rewritten, then held still", {v0, v1}, {{22, t1}, {22, t2}}, v1, 2, 44},
      {"the same bytes each time, its time moving in each",
       {v0},
       {{22, t1}, {22, t2}, {22, t3}, {22, t4}},
       std::nullopt,
       3,
       66},
      // Cut and written back to the same size and time in between: the
      // status is not moved, but the reading did not end at its size.
      {"cut short, then whole", {v0.substr(0, 9), v0}, {{22, t1}}, v0, 2, 9 + 22},
      {"grown, then held still", {v0, grown}, {{22, t1}, {35, t2}}, grown, 2, 22 + 35},
      // Each reading stops at the size its status gave, so it ends.
      {"growing all the while",
       {grown + grown + grown},
       {{22, t1}, {35, t2}, {48, t3}, {61, t4}},
       std::nullopt,
       3,
       22 + 35 + 48},
      {"empty, held still", {""}, {{0, t1}}, "", 1, 0},
      {"showing 0 bytes and holding some, held still", {text}, {{0, t1}}, text, 1, text.size()},
      // Its status is asked after every read (5 bytes here): once it shows
      // bytes, that reading is over, and the next is bounded by its size.
      {"empty, then growing", {grown}, {{0, t1}, {35, t2}}, grown, 2, 5 + 35},
      {"empty, then growing all the while",
       {grown + grown + grown},
       {{0, t1}, {35, t2}, {48, t3}, {61, t4}, {74, t4 + 1}},
       std::nullopt,
       3,
       5 + 48 + 61},
      // Its status query failing while it is read stops that reading short:
      // the bytes read so far are not what it holds.
      {"showing 0 bytes, a query failing while read",
       {text},
       {{0, t1}},
       text,
       2,
       5 + text.size(),
       {1}},
      // Where sizes are exact, a file that shows none holds none: a byte
      // found there would be one written since.
      {"showing 0 bytes where sizes are exact",
       {text},
       {{0, t1}},
       "",
       1,
       0,
       {},
       StatusFacts::Sizes::kExact},
      {"showing more than it holds, where sizes tell nothing (sysfs)",
       {text},
       {{4096, t1}},
       text,
       1,
       text.size(),
       {},
       StatusFacts::Sizes::kNothing},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    disk.files = {{"log", ""}};
    disk.changing = "log";
    disk.readings = c.readings;
    disk.statuses = c.statuses;
    disk.failing_queries = c.failing_queries;
    disk.facts.sizes = c.sizes;
    CaptureSink out;
    FileHasher hasher(Sha256(), disk);
    const InTurnResult result = hasher.FileHash("log", out);
    EXPECT_EQ(result.error, 0) << c.what;
    if (c.line) {
      EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), *c.line) + "  log\n"})
          << c.what;
      EXPECT_FALSE(result.failure.Any()) << c.what;
    } else {
      EXPECT_TRUE(out.lines.empty()) << c.what;
      EXPECT_TRUE(result.failure.changed) << c.what;
      EXPECT_EQ(result.failure.read_error, 0) << c.what;
    }
    EXPECT_EQ(disk.seeks + 1, c.readings_made) << c.what;
    EXPECT_EQ(disk.bytes_read, c.bytes_read) << c.what;
    EXPECT_TRUE(disk.slept_until.empty()) << c.what;
    EXPECT_EQ(disk.closed, std::vector<int>{100}) << c.what;  // opened and closed once
  }
}

// Where a change may be stamped with the modification time the status
// already shows (a whole-second time, a file system of coarse stamps), a
// reading that starts within that span could not see it: it starts once the
// clock is past the span, and its status is taken then.
TEST(FileHash, ReadingWaitsOutTheSpanAStampCannotTell) {
  constexpr int64_t kMs = 1000000, kSecond = 1000 * kMs;
  const std::string v0 = "a file of a few pieces";
  struct Case {
    const char* what;
    StatusFacts facts;
    std::vector<FakeDisk::Shown> statuses;
    int64_t clock;       // when the file is opened
    int64_t read_takes;  // the clock's move during each read of 5 bytes
    std::vector<int64_t> slept_until;
    int readings_made;
  } cases[] = {
      {"whole seconds, inside the time's second",
       {0, 4 * kMs},
       {{22, 5 * kSecond}},
       5 * kSecond + 300 * kMs,
       0,
       {6 * kSecond + 4 * kMs},
       1},
      {"whole seconds, at the time itself",
       {0, 4 * kMs},
       {{22, 5 * kSecond}},
       5 * kSecond,
       0,
       {6 * kSecond + 4 * kMs},
       1},
      {"whole seconds, past its second and the clock's lag",
       {0, 4 * kMs},
       {{22, 5 * kSecond}},
       6 * kSecond + 4 * kMs,
       0,
       {},
       1},
      {"whole seconds, a file system of two",
       {2 * kSecond, 4 * kMs},
       {{22, 5 * kSecond}},
       6 * kSecond + 500 * kMs,
       0,
       {7 * kSecond + 4 * kMs},
       1},
      {"coarse stamps, inside",
       {10 * kMs, 4 * kMs},
       {{22, 5 * kSecond + 123}},
       5 * kSecond + 5 * kMs,
       0,
       {5 * kSecond + 14 * kMs + 123},
       1},
      {"coarse stamps, past",
       {10 * kMs, 4 * kMs},
       {{22, 5 * kSecond + 123}},
       5 * kSecond + 15 * kMs,
       0,
       {},
       1},
      {"fine stamps, at once",
       {0, 4 * kMs},
       {{22, 5 * kSecond + 123}},
       5 * kSecond + 123,
       0,
       {},
       1},
      // Set ahead of the clock: no change could take that time while the
      // clock stays short of it, but one made once the clock is there can.
      {"whole seconds, ahead of the clock",
       {0, 4 * kMs},
       {{22, 9 * kSecond}},
       5 * kSecond,
       0,
       {},
       1},
      {"whole seconds, ahead of the clock, reached while read",
       {0, 4 * kMs},
       {{22, 9 * kSecond}},
       9 * kSecond - 3 * kMs,
       kMs,
       {10 * kSecond + 4 * kMs},
       2},
      // Written again while it waited: its new time is waited out too,
      // before a byte is read.
      {"written again during the wait",
       {0, 4 * kMs},
       {{22, 5 * kSecond}, {22, 6 * kSecond}},
       5 * kSecond + 300 * kMs,
       0,
       {6 * kSecond + 4 * kMs, 7 * kSecond + 4 * kMs},
       1},
      // Times a file can be set to, far from the present: nothing waits
      // for long, nor for ever.
      {"a whole second of 1700",
       {0, 4 * kMs},
       {{22, -8520336000 * kSecond}},
       5 * kSecond,
       0,
       {},
       1},
      {"the earliest time", {0, 4 * kMs}, {{22, INT64_MIN}}, 5 * kSecond, 0, {}, 1},
      {"the latest time", {0, 4 * kMs}, {{22, INT64_MAX}}, 5 * kSecond, 0, {}, 1},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    disk.files = {{"f", ""}};
    disk.changing = "f";
    disk.readings = {v0};
    disk.statuses = c.statuses;
    disk.facts = c.facts;
    disk.clock = c.clock;
    disk.read_takes = c.read_takes;
    CaptureSink out;
    FileHasher hasher(Sha256(), disk);
    const InTurnResult result = hasher.FileHash("f", out);
    EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), v0) + "  f\n"}) << c.what;
    EXPECT_FALSE(result.failure.Any()) << c.what;
    EXPECT_EQ(disk.slept_until, c.slept_until) << c.what;
    EXPECT_EQ(disk.seeks + 1, c.readings_made) << c.what;
  }
}

// A kernel's files show sizes that are not their bytes' (sysfs 4096 for a
// few bytes, procfs none): each is read to its end, and its line is of
// what it holds.
TEST(FileHash, KernelFilesGiveTheDigestOfWhatTheyHold) {
  int found = 0;
  for (const std::string path :
       {"/sys/class/net/lo/address", "/sys/kernel/mm/transparent_hugepage/enabled",
        "/sys/devices/system/cpu/online", "/proc/version"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) continue;
    ++found;
    CaptureSink out;
    FileHasher hasher(Sha256(), SystemDisk());
    const InTurnResult result = hasher.FileHash(path, out);
    EXPECT_FALSE(result.failure.Any()) << path;
    EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), bytes) + "  " + path + "\n"})
        << path;
  }
  if (found == 0) GTEST_SKIP() << "no file of sysfs or procfs to read here";
}

// No digest from the library, no line: never an empty or made-up one. With
// an algorithm the library knows, that is memory run out, a failure of the
// process: FileHash says so, and the file is closed all the same.
TEST(FileHash, LibraryFailureIsAFailureOfTheProcess) {
  for (const HashName& hash : test::kFailingDigests) {
    FakeDisk disk;
    disk.files = {{"a", "abc"}};
    CaptureSink out;
    FileHasher hasher(hash, disk);
    EXPECT_EQ(hasher.FileHash("a", out).error, ENOMEM) << hash.algorithm;
    EXPECT_TRUE(out.lines.empty()) << hash.algorithm;
    EXPECT_EQ(disk.closed, (std::vector<int>{100})) << hash.algorithm;
  }
}

}  // namespace
}  // namespace hashsum
