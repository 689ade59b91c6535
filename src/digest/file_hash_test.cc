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

// Past its first mebibyte a file is read on a second thread and digested in
// pieces smaller than what each read hands over: every byte still counts
// once, in order, whatever the size around the blocks' edges.
TEST(FileHash, FileReadOnASecondThreadDigestsEveryByteInOrder) {
  TempDir dir;
  constexpr size_t kBlock = FileHasher::kBufferSize;
  const std::string data = test::NonRepeating(3 * 1024 * 1024 + 4 * kBlock + 8191);
  for (const char* name : {"sha1sum", "sha256sum", "sha3sum512"}) {
    const HashName& hash = *LookupHashName(name);
    for (const size_t size : {size_t{1024 * 1024} + 1, size_t{1024 * 1024} + 9 * kBlock,
                              size_t{2 * 1024 * 1024} + 5 * kBlock - 1, data.size()}) {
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

// The real disk, passed through.
class PassThroughDisk : public Disk {
 public:
  Disk& real = SystemDisk();

  PathStatus Stat(const std::string& path) override { return real.Stat(path); }
  PathStatus LStat(const std::string& path) override { return real.LStat(path); }
  int ReadDir(const std::string& path,
              const std::function<void(std::string_view)>& visit) override {
    return real.ReadDir(path, visit);
  }
  OpenResult OpenRead(const std::string& path) override { return real.OpenRead(path); }
  OpenResult OpenReadNoWait(const std::string& path) override { return real.OpenReadNoWait(path); }
  PathStatus FStat(int fd) override { return real.FStat(fd); }
  long Read(int fd, void* buf, size_t size) override { return real.Read(fd, buf, size); }
  void WillRead(int fd, uint64_t offset, uint64_t length) override {
    real.WillRead(fd, offset, length);
  }
  Residency InMemory(int fd, uint64_t offset, uint64_t length) override {
    return real.InMemory(fd, offset, length);
  }
  std::vector<std::unique_ptr<DirectReads>> NewDirectReads(
      std::span<const ReaderShape> shapes) override {
    return real.NewDirectReads(shapes);
  }
  bool Seek(int fd, uint64_t offset) override { return real.Seek(fd, offset); }
  void Close(int fd) override { real.Close(fd); }
  bool HardLink(const std::string& target, const std::string& link) override {
    return real.HardLink(target, link);
  }
};

// The real reads past the cache, with what may befall them: a failure at
// the `fail_at`th stretch (a device error, or a file system that takes the
// flag and refuses the reads), a descriptor that cannot be put back; and
// what the system tells of a file's bytes in memory, where `told` is set.
class DirectDisk : public PassThroughDisk {
 public:
  int fail_at = -1;
  bool stop_fails = false;
  std::optional<Residency> told;
  int starts = 0;        // reads started past the cache
  int whole_starts = 0;  // of those, reads of a file from its start
  uint64_t direct = 0;   // bytes they handed out

  Residency InMemory(int fd, uint64_t offset, uint64_t length) override {
    return told ? *told : real.InMemory(fd, offset, length);
  }
  std::vector<std::unique_ptr<DirectReads>> NewDirectReads(
      std::span<const ReaderShape> shapes) override {
    auto real_set = NewSystemDirectReads(shapes);
    std::vector<std::unique_ptr<DirectReads>> set;
    for (auto& real_reads : real_set)
      set.push_back(std::make_unique<Reads>(*this, std::move(real_reads)));
    return set;
  }

 private:
  class Reads : public DirectReads {
   public:
    Reads(DirectDisk& disk, std::unique_ptr<DirectReads> real)
        : disk_(disk), real_(std::move(real)) {}
    bool Start(int fd, uint64_t offset, uint64_t end) override {
      const bool started = real_->Start(fd, offset, end);
      disk_.starts += started;
      disk_.whole_starts += started && offset == 0;
      next_ = 0;
      return started;
    }
    long Next(const char** bytes) override {
      if (next_++ == disk_.fail_at) return -1;
      const long n = real_->Next(bytes);
      if (n > 0) disk_.direct += static_cast<uint64_t>(n);
      return n;
    }
    bool Stop() override { return real_->Stop() && !disk_.stop_fails; }

   private:
    DirectDisk& disk_;
    std::unique_ptr<DirectReads> real_;
    int next_ = 0;
  };
};

// Why the system or the file system of `dir` reads no file past the cache;
// empty where it does.
std::string NoDirectReadsIn(const TempDir& dir) {
  const std::string path = dir / "probe";
  WriteFile(path, std::string(DirectReads::kAlign, 'p'));
  const ReaderShape shape[] = {{DirectReads::kAlign, 1}};
  const auto set = NewSystemDirectReads(shape);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool started = !set.empty() && fd >= 0 && set[0]->Start(fd, 0, DirectReads::kAlign);
  if (started) set[0]->Stop();
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  if (started) return {};
  return "this system or the temporary folder's file system reads every file through the cache";
}

// Past its first MiB, a file whose bytes are not all in memory is read past
// the cache; whatever befalls those reads, the line is the one reading
// would give, or none where the descriptor cannot be read on.
TEST(FileHash, FileNotInMemoryGivesTheLineReadingWould) {
  TempDir dir;
  const std::string path = dir / "big";
  const std::string data = test::NonRepeating(10 * 1024 * 1024 + 4097);
  const HashName& hash = Sha256();
  const std::string why = NoDirectReadsIn(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    Residency told;
    int fail_at;
    bool stop_fails;
    bool line;
  } cases[] = {
      {Residency::kNone, -1, false, true},  // all past the first MiB past the cache
      {Residency::kSome, -1, false, true},  // some in memory: past the cache all the same
      {Residency::kNone, 0, false, true},   // refused at once: read through the cache
      {Residency::kNone, 1, false, true},   // failing part-way: the rest read through it
      {Residency::kNone, -1, true, false},  // the descriptor left unreadable
  };
  for (const Case& c : cases) {
    for (const bool second_thread : {false, true}) {
      WriteFile(path, data);
      DirectDisk disk;
      disk.told = c.told;
      disk.fail_at = c.fail_at;
      disk.stop_fails = c.stop_fails;
      CpuBudget budget(2);
      CaptureSink out;
      FileHasher hasher(hash, disk, second_thread ? &budget : nullptr);
      hasher.FileHash(path, out);
      const std::string what = std::string(c.told == Residency::kNone ? "none" : "some") +
                               " in memory, failing at " + std::to_string(c.fail_at) +
                               (c.stop_fails ? ", unreadable after" : "") +
                               (second_thread ? ", second thread" : "");
      EXPECT_EQ(disk.starts, 1) << what;
      if (!c.line) {
        EXPECT_TRUE(out.lines.empty()) << what;
        continue;
      }
      ASSERT_EQ(out.lines.size(), 1u) << what;
      EXPECT_EQ(out.lines[0], StrHash(hash, data) + "  " + path + "\n") << what;
      if (c.fail_at < 0) {
        EXPECT_EQ(disk.direct, data.size() - kHeadBytes) << what;
      }
    }
  }
}

// A file all in memory, or one of which the system tells nothing, is never
// read past the cache: that would read from the device what the system
// holds.
TEST(FileHash, FileInMemoryIsNotReadPastTheCache) {
  TempDir dir;
  const std::string path = dir / "big";
  const std::string data = test::NonRepeating(3 * 1024 * 1024 + 5);
  WriteFile(path, data);
  ASSERT_EQ(test::ReadFile(path).size(), data.size());  // in memory
  for (const std::optional<Residency> told :
       {std::optional<Residency>{}, std::optional{Residency::kAll},
        std::optional{Residency::kUnknown}}) {
    DirectDisk disk;
    disk.told = told;
    CaptureSink out;
    FileHasher hasher(Sha256(), disk);
    hasher.FileHash(path, out);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], StrHash(Sha256(), data) + "  " + path + "\n");
    EXPECT_EQ(disk.starts, 0);
  }
}

// Files opened ahead, none of them in memory, are read whole past the cache
// while the ones before are digested, a few at a time; whatever befalls
// those reads or the files meanwhile, each line is the one reading would
// give, or none where the descriptor cannot be read on.
TEST(FileHash, FilesOpenedAheadNotInMemoryGiveTheLinesReadingWould) {
  TempDir dir;
  const std::string why = NoDirectReadsIn(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  const size_t from = kWholeFrom;
  const size_t to = kWholeTo;
  // Its size when opened ahead; then grown or shortened before its digest.
  struct File {
    size_t size;
    long change;
  } files[] = {
      {from, 0}, {from + 1, 0}, {300001, 5000}, {to - 1, 0}, {to, -static_cast<long>(to) + 999},
      {to, 0},   {to + 1, 0},   {from - 1, 0},  {to, 4096},  {from + 4096, 0},
  };
  const auto read_whole = [&](const File& f) { return f.size >= from && f.size <= to; };
  struct Case {
    bool none_in_memory;
    int fail_at;
    bool stop_fails;
  } cases[] = {
      {true, -1, false},   // read past the cache
      {true, 0, false},    // refused at once: read through the cache
      {true, -1, true},    // the descriptor left unreadable: no lines
      {false, -1, false},  // all in memory: read through the cache
  };
  const HashName& hash = Sha256();
  for (const Case& c : cases) {
    const std::string what = std::string(c.none_in_memory ? "not in memory" : "in memory") +
                             ", failing at " + std::to_string(c.fail_at) +
                             (c.stop_fails ? ", unreadable after" : "");
    std::vector<std::string> data, paths;
    for (size_t k = 0; k < std::size(files); ++k) {
      paths.push_back(dir / ("f" + std::to_string(k)));
      data.push_back(test::NonRepeating(files[k].size + 7 * k).substr(7 * k));
      WriteFile(paths.back(), data.back());
    }
    const std::vector<std::string> opened = data;
    DirectDisk disk;
    disk.told = c.none_in_memory ? Residency::kNone : Residency::kAll;
    disk.fail_at = c.fail_at;
    disk.stop_fails = c.stop_fails;
    FileHasher hasher(hash, disk);
    std::vector<AheadFile> ahead;
    for (const std::string& path : paths) ahead.push_back(hasher.OpenAhead(path));
    for (size_t k = 0; k < std::size(files); ++k) {
      if (files[k].change > 0) {
        data[k] += test::NonRepeating(static_cast<size_t>(files[k].change));
      } else if (files[k].change < 0) {
        data[k].resize(static_cast<size_t>(static_cast<long>(data[k].size()) + files[k].change));
      }
      if (files[k].change != 0) WriteFile(paths[k], data[k]);
    }
    for (size_t k = 0; k < std::size(files); ++k) {
      for (size_t j = k; j < std::size(files); ++j) hasher.ReadAhead(ahead[j]);
      std::string line;
      const int starts = disk.starts;
      const AheadResult result = hasher.DigestAhead(ahead[k], paths[k], line);
      const std::string where = what + ", file of " + std::to_string(files[k].size);
      // (A build that maps no file reads the rest of one past the first MiB
      // past the cache too.)
      const bool past_cache = (c.none_in_memory && read_whole(files[k])) || disk.starts > starts;
      if (c.stop_fails && past_cache) {
        EXPECT_EQ(result, AheadResult::kInTurn) << where;
        continue;
      }
      // Changed since it was opened: read again, and the two readings agree
      // on the bytes it held when opened, as far as it still holds them.
      ASSERT_EQ(result, AheadResult::kLine) << where;
      const std::string& held = files[k].change > 0 ? opened[k] : data[k];
      EXPECT_EQ(line, StrHash(hash, held) + "  " + paths[k] + "\n") << where;
    }
    const auto whole = std::count_if(std::begin(files), std::end(files), read_whole);
    EXPECT_EQ(disk.whole_starts, c.none_in_memory ? whole : 0) << what;
  }
}

// Files opened ahead and left for their turn while read past the cache:
// their reads are waited for and their descriptors closed.
TEST(FileHash, FilesLeftForTheirTurnWhileReadPastTheCache) {
  TempDir dir;
  const std::string why = NoDirectReadsIn(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  DirectDisk disk;
  disk.told = Residency::kNone;
  FileHasher hasher(Sha256(), disk);
  std::vector<AheadFile> ahead;
  for (int k = 0; k < 3; ++k) {
    const std::string path = dir / std::to_string(k);
    WriteFile(path, test::NonRepeating(kWholeTo));
    ahead.push_back(hasher.OpenAhead(path));
    hasher.ReadAhead(ahead.back());
  }
  EXPECT_EQ(disk.whole_starts, 3);
  for (AheadFile& file : ahead) {
    hasher.LeaveForItsTurn(file);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.result, AheadResult::kInTurn);
  }
  // The readers are free again.
  const std::string path = dir / "next";
  const std::string data = test::NonRepeating(kWholeFrom);
  WriteFile(path, data);
  AheadFile next = hasher.OpenAhead(path);
  std::string line;
  ASSERT_EQ(hasher.DigestAhead(next, path, line), AheadResult::kLine);
  EXPECT_EQ(line, StrHash(Sha256(), data) + "  " + path + "\n");
  EXPECT_EQ(disk.whole_starts, 4);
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
  const std::string data = test::NonRepeating(6 * 1024 * 1024 + 3 * kPage);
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
    const size_t cuts[] = {kPage, 1024 * 1024, 3 * 1024 * 1024 + kPage, data.size() - kPage};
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
    Residency told;
    bool second_thread;
  } ways[] = {
      {"through the cache", Residency::kAll, false},
      {"on a second thread", Residency::kAll, true},
      {"past the cache", Residency::kNone, false},
  };
  const std::string whole = StrHash(hash, data);
  int lines = 0, cut_short = 0;
  for (int round = 0; round < 60; ++round) {
    for (const Way& way : ways) {
      DirectDisk disk;
      disk.told = way.told;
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
// reads can fail part-way, and one of whose files changes from one reading
// to the next.
class FakeDisk : public test::FailingDisk {
 public:
  std::map<std::string, std::string> files;
  std::string failing;                // reading this file fails...
  size_t fail_at = 5;                 // ...once this many of its bytes are read
  std::set<std::string> directories;  // read like files, as some systems do
  std::string no_status;              // the status query of this one fails...
  int status_error = EIO;             // ...with this errno
  // The readings of `changing`, in order (the last stands for any later
  // one): the bytes each finds, and whether the file's status moves during
  // it. The status before a reading gives that reading's size.
  struct Reading {
    std::string bytes;
    bool moves;
  };
  std::string changing;
  std::vector<Reading> readings;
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
      const size_t query = queries_++;
      status.size = ReadingAt(query).bytes.size();
      for (size_t k = 0; k < query; ++k) status.changed += ReadingAt(k).moves;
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
        path == changing ? ReadingAt(static_cast<size_t>(seeks)).bytes : files[path];
    size_t n = std::min({size, bytes.size() - std::min(offset, bytes.size()), size_t{5}});
    if (path == failing && offset < fail_at) n = std::min(n, fail_at - offset);
    std::memcpy(buf, bytes.data() + offset, n);
    offset += n;
    bytes_read += n;
    return static_cast<long>(n);
  }
  void Close(int fd) override { closed.push_back(fd); }

 private:
  const Reading& ReadingAt(size_t k) const { return readings[std::min(k, readings.size() - 1)]; }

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
// failing: on some systems a directory reads like a file.
TEST(FileHash, DirectoryOrUnknownStatusPrintsNothing) {
  FakeDisk disk;
  disk.files = {{"dir", "entries"}, {"odd", "abc"}, {"z", "abc"}};
  disk.directories = {"dir"};
  disk.no_status = "odd";
  CaptureSink out;
  FileHasher hasher(Sha256(), disk);
  for (const char* path : {"dir", "odd", "z"}) {
    const InTurnResult result = hasher.FileHash(path, out);
    EXPECT_EQ(result.error, 0) << path;
    EXPECT_FALSE(result.failure.Any()) << path;  // silent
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

// A regular file whose status moved while it was read is read again from
// its start. Its line is that of a reading it held still in, or of bytes
// two readings saw alike; one whose readings never agree gives none, and
// says so. A reading compares as soon as it has read as much as an earlier
// one: a file that only grew is read twice, the second time no further.
TEST(FileHash, FileChangedWhileReadGivesBytesTwoReadingsSawAlike) {
  const std::string v0 = "a file of a few pieces", v1 = "b file of a few pieces",
                    v2 = "c file of a few pieces", grown = v0 + ", grown since";
  struct Case {
    const char* what;
    std::vector<FakeDisk::Reading> readings;
    std::optional<std::string> line;  // the bytes whose digest it is
    int readings_made;
    size_t bytes_read;
  } cases[] = {
      {"held still", {{v0, false}}, v0, 1, v0.size()},
      {"its mode changed: the bytes agree", {{v0, true}, {v0, true}}, v0, 2, 2 * v0.size()},
      // (It reads in pieces of 5 bytes: the second reading's last piece
      // passes the first reading's 22 bytes.)
      {"it grew: the first reading's bytes", {{v0, true}, {grown, true}}, v0, 2, 22 + 25},
      {"rewritten, then held still", {{v0, true}, {v1, false}}, v1, 2, 2 * v0.size()},
      {"the last two agree", {{v0, true}, {v1, true}, {v1, true}}, v1, 3, 3 * v0.size()},
      {"the third agrees with the first",
       {{v0, true}, {v1, true}, {v0, true}},
       v0,
       3,
       3 * v0.size()},
      {"cut short, then agreeing",
       {{v0.substr(0, 9), true}, {v0, true}},
       v0.substr(0, 9),
       2,
       9 + 10},
      {"never the same bytes",
       {{v0, true}, {v1, true}, {v2, true}},
       std::nullopt,
       3,
       3 * v0.size()},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    disk.files = {{"log", ""}};
    disk.changing = "log";
    disk.readings = c.readings;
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
    EXPECT_EQ(disk.closed, std::vector<int>{100}) << c.what;  // opened and closed once
  }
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
