// SPDX-License-Identifier: Apache-2.0
#include "digest/digest_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "digest/cpu_budget.h"
#include "digest/digest_state.h"
#include "digest/file_hash.h"
#include "fakes.h"
#include "read/read_plan.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::TempDir;
using test::WriteFile;

// The real file system, with chosen files that cannot be opened, vanish
// between their status query and their open, or fail part-way through
// reading; it records the order of opens and writes, every close, and the
// read-soon hints, which only a file opened ahead of its turn may get.
class RecordingDisk final : public Disk {
 public:
  std::set<std::string> unopenable, vanishing, failing_reads;
  // Opening these ahead of their turn finds the descriptors used up.
  std::set<std::string> exhausted_ahead;
  // Opening these ahead of their turn would wait (another process's lease).
  std::set<std::string> would_wait_ahead;
  // Reading these through a descriptor opened ahead would wait (EAGAIN).
  std::set<std::string> read_would_wait_ahead;
  // These never hold still: each reading finds other bytes (its first byte
  // of every read changed by the count of readings before), and each status
  // query a newer modification time.
  std::set<std::string> unsteady;
  // Descriptors the process may have open at once, beyond the standard
  // three (0: no limit); an open beyond fails with EMFILE.
  size_t max_open = 0;
  // The next this many opens in their turn find every descriptor taken, by
  // some other part of the process, for a moment.
  int taken_in_turn = 0;
  // Reading a file opened ahead of its turn starts this late, so that the
  // threads take turns at claiming runs, as with files not in memory.
  std::chrono::microseconds ahead_read_delay{0};
  // Reading a file in its turn starts this late: a device that is waited for.
  std::chrono::microseconds in_turn_read_delay{0};
  // These come from a slow device, 4 KiB a millisecond, each with the count
  // of lines before it: from its 16th read on, a read also waits (up to 5 s)
  // for those lines to be written.
  std::map<std::string, size_t> trickling;
  // Per trickling file, the lines written by the end of its last read.
  std::map<std::string, size_t> lines_out_at_last_read;

  void CopyFaults(const RecordingDisk& other) {
    unopenable = other.unopenable;
    vanishing = other.vanishing;
    failing_reads = other.failing_reads;
    exhausted_ahead = other.exhausted_ahead;
    would_wait_ahead = other.would_wait_ahead;
    read_would_wait_ahead = other.read_would_wait_ahead;
    unsteady = other.unsteady;
    max_open = other.max_open;
  }

  // Recorded only: descriptor numbers stay unique across threads, which the
  // bookkeeping here relies on.
  void SeparateDescriptors() override {
    std::lock_guard<std::mutex> lock(mutex_);
    separated_.insert(std::this_thread::get_id());
  }
  // Files opened ahead by a thread that had not asked for a table of its own.
  int AheadInSharedTable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ahead_in_shared_table_;
  }
  // Whether `thread` asked for a table of its own.
  bool Separated(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    return separated_.count(thread) > 0;
  }

  PathStatus Stat(const std::string& path) override { return real_.Stat(path); }
  PathStatus LStat(const std::string& path) override { return real_.LStat(path); }
  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    return real_.ReadDir(path, visit);
  }
  OpenResult OpenRead(const std::string& path) override { return Open(path, false); }
  OpenResult OpenReadNoWait(const std::string& path) override { return Open(path, true); }
  PathStatus FStat(int fd) override {
    PathStatus status = real_.FStat(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (unsteady.count(open_[fd]) > 0) status.modified += ++queries_[fd];
    return status;
  }
  long Read(int fd, void* buf, size_t size) override {
    bool fail, unsteady_bytes, trickle = false;
    unsigned char readings_before;
    std::chrono::microseconds delay;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ahead_[fd] && reads_[fd] == 0) digested_ahead[opener_[fd]].push_back(open_[fd]);
      fail = (failing_reads.count(open_[fd]) > 0 && reads_[fd]++ > 0) ||
             (ahead_[fd] && read_would_wait_ahead.count(open_[fd]) > 0);
      delay = ahead_[fd] ? ahead_read_delay : in_turn_read_delay;
      if (trickling.count(open_[fd]) > 0) {
        size = std::min<size_t>(size, 4096);
        delay += std::chrono::milliseconds(1);
        trickle = ++trickle_reads_[serial_[fd]] >= 16;
      }
      unsteady_bytes = unsteady.count(open_[fd]) > 0;
      readings_before = static_cast<unsigned char>(seeks_[fd]);
    }
    std::this_thread::sleep_for(delay);
    if (trickle) WaitForLinesBefore(fd);
    if (fail) {
      errno = EIO;
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_[serial_[fd]].insert(std::this_thread::get_id());
    }
    const long n = real_.Read(fd, buf, size);
    if (n > 0 && unsteady_bytes) static_cast<unsigned char*>(buf)[0] ^= readings_before + 1;
    return n;
  }
  void Close(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ahead_[fd] && closes_[serial_[fd]] == 0) --held_[opener_[fd]];
      ++closes_[serial_[fd]];
      --open_now_;
      events.push_back("close " + open_[fd]);
    }
    real_.Close(fd);
  }
  void WillRead(int fd, uint64_t offset, uint64_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++hints_;
      if (!ahead_[fd] || closes_[serial_[fd]] != 0) ++misplaced_hints_;
    }
    real_.WillRead(fd, offset, length);
  }
  bool Seek(int fd, uint64_t offset) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++seeks_[fd];
    }
    return real_.Seek(fd, offset);
  }
  StatusFacts StatusFactsOf(int fd) override { return real_.StatusFactsOf(fd); }
  int64_t Now() override { return real_.Now(); }
  void Sleep(int64_t nanoseconds) override { real_.Sleep(nanoseconds); }
  bool HardLink(const std::string&, const std::string&) override { return false; }

  void Wrote(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back("write " + std::string(text));
    lines_written_ += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Every descriptor opened was closed exactly once.
  bool EachClosedOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(closes_.begin(), closes_.end(), [](int count) { return count == 1; });
  }

  // Read-soon hints given, and those on a descriptor not opened ahead of
  // its turn or no longer open.
  int Hints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hints_;
  }
  int MisplacedHints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return misplaced_hints_;
  }
  // The most threads that read one open file.
  size_t MostReadersOfAFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t most = 0;
    for (const auto& [serial, threads] : readers_) most = std::max(most, threads.size());
    return most;
  }
  // The most descriptors open at once.
  size_t MostOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_open_;
  }

  std::vector<std::string> events;  // "open-ahead P", "open P", "write TEXT", "close P"
  // Per thread, in order: the files it opened ahead of their turn, with the
  // number it held open ahead just before; and those whose reading it began.
  struct AheadOpen {
    std::string path;
    size_t held;
  };
  std::map<std::thread::id, std::vector<AheadOpen>> opened_ahead;
  std::map<std::thread::id, std::vector<std::string>> digested_ahead;

 private:
  void WaitForLinesBefore(int fd) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string& path = open_[fd];
    // Once given up on, not waited for again.
    const auto give_up =
        std::chrono::steady_clock::now() +
        (gave_up_.count(path) > 0 ? std::chrono::seconds(0) : std::chrono::seconds(5));
    while (lines_written_ < trickling[path] && std::chrono::steady_clock::now() < give_up) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    if (lines_written_ < trickling[path]) gave_up_.insert(path);
    lines_out_at_last_read[path] = lines_written_;
  }

  OpenResult Open(const std::string& path, bool ahead) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events.push_back((ahead ? "open-ahead " : "open ") + path);
      // (The writer's own, one processor's lanes, are in its table by right.)
      if (ahead && std::this_thread::get_id() != owner_ &&
          separated_.count(std::this_thread::get_id()) == 0) {
        ++ahead_in_shared_table_;
      }
      if (unopenable.count(path) > 0) return {-1, EACCES};
      if (vanishing.count(path) > 0) return {-1, ENOENT};
      if (ahead && exhausted_ahead.count(path) > 0) return {-1, EMFILE};
      if (ahead && would_wait_ahead.count(path) > 0) return {-1, EWOULDBLOCK};
      if (max_open > 0 && open_now_ >= max_open) return {-1, EMFILE};
      if (!ahead && taken_in_turn > 0) {
        --taken_in_turn;
        return {-1, EMFILE};
      }
      ++open_now_;  // taken before the open, so that two threads cannot both pass
      most_open_ = std::max(most_open_, open_now_);
    }
    const OpenResult file = ahead ? real_.OpenReadNoWait(path) : real_.OpenRead(path);
    const int fd = file.fd;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0) --open_now_;
    if (fd >= 0) {
      // Descriptor numbers are reused after a close: count closes per open.
      open_[fd] = path;
      ahead_[fd] = ahead;
      reads_[fd] = 0;
      seeks_[fd] = queries_[fd] = 0;
      serial_[fd] = closes_.size();
      closes_.push_back(0);
      if (ahead) {
        const std::thread::id self = std::this_thread::get_id();
        opener_[fd] = self;
        opened_ahead[self].push_back({path, held_[self]++});
      }
    }
    return file;
  }

  Disk& real_ = SystemDisk();
  std::mutex mutex_;
  std::map<int, std::string> open_;
  std::map<int, bool> ahead_;
  std::map<int, int> reads_;
  std::map<int, int> seeks_, queries_;  // readings again, and status queries, per open
  std::map<int, size_t> serial_;
  std::map<int, std::thread::id> opener_;
  std::map<std::thread::id, size_t> held_;               // files open ahead, per thread
  std::vector<int> closes_;                              // per open, in order
  std::map<size_t, std::set<std::thread::id>> readers_;  // per open, the threads that read it
  size_t open_now_ = 0, most_open_ = 0;
  size_t lines_written_ = 0;
  std::map<size_t, int> trickle_reads_;  // per open
  std::set<std::string> gave_up_;
  std::set<std::thread::id> separated_;
  int ahead_in_shared_table_ = 0;
  const std::thread::id owner_ = std::this_thread::get_id();  // the writer's
  int hints_ = 0, misplaced_hints_ = 0;
};

// Digest-library failures on chosen threads, as when memory runs out: every
// `ahead_every`-th message digested off the calling thread (ahead of its
// turn) fails, and on the calling thread the message after `in_turn_ok`
// good ones fails.
class LibraryFailures {
 public:
  LibraryFailures(unsigned ahead_every, int in_turn_ok) {
    writer_ = std::this_thread::get_id();
    ahead_every_ = ahead_every;
    in_turn_left_ = in_turn_ok;
    ahead_count_ = 0;
    SetDigestFailureHook(&Fail);
  }
  ~LibraryFailures() { SetDigestFailureHook(nullptr); }
  LibraryFailures(const LibraryFailures&) = delete;
  LibraryFailures& operator=(const LibraryFailures&) = delete;

 private:
  static bool Fail() {
    if (std::this_thread::get_id() == writer_) return in_turn_left_.fetch_sub(1) == 0;
    return ahead_every_ != 0 && ahead_count_.fetch_add(1) % ahead_every_ == 0;
  }
  static inline std::thread::id writer_;
  static inline unsigned ahead_every_ = 0;
  static inline std::atomic<int> in_turn_left_{-1};
  static inline std::atomic<unsigned> ahead_count_{0};
};

// Writes go to one string, and are recorded among the disk's events.
class RecordingSink final : public LineSink {
 public:
  explicit RecordingSink(RecordingDisk& disk) : disk_(disk) {}
  void Put(std::string_view text) override {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a line split across writes";
    out.append(text);
    disk_.Wrote(text);
  }
  std::string out;

 private:
  RecordingDisk& disk_;
};

const HashName& Sha1() { return *LookupHashName("sha1sum"); }
const HashName& Md5() { return *LookupHashName("md5sum"); }
const HashName& Sha512() { return *LookupHashName("sha512sum"); }

// Messages, in one string.
class MessageSink final : public LineSink {
 public:
  void Put(std::string_view text) override { out.append(text); }
  std::string out;
};

// What one file after another, each in its turn, prints; and, in
// `messages`, what it tells of files that gave no true digest.
std::string OneAtATime(const std::vector<std::string>& paths, RecordingDisk& disk,
                       std::string* messages = nullptr, const HashName& hash = Sha1()) {
  RecordingSink sink(disk);
  FileHasher hasher(hash, disk);
  for (const std::string& path : paths) {
    const InTurnResult result = hasher.FileHash(path, sink);
    if (messages != nullptr && result.failure.Any()) {
      messages->append(FailureMessage(path, result.failure));
    }
  }
  return sink.out;
}

TEST(DigestFiles, SameOutputAsOneAtATimeWhateverTheThreads) {
  std::mt19937 rng(20261214);
  int changed_told = 0;  // rounds with a file told of as changed
  for (int round = 0; round < 6; ++round) {
    // Algorithms with lanes on this processor and one likely without.
    const HashName& hash = round % 3 == 0 ? Sha1() : round % 3 == 1 ? Md5() : Sha512();
    TempDir dir;
    std::vector<std::string> paths;
    RecordingDisk disk;
    const int files = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < files; ++i) {
      // Odd names too: spaces, a newline, a backslash, bytes that are not UTF-8.
      static const char* const kOdd[] = {"", " sp ace", "new\nline", "back\\slash", "\xff\xfe"};
      const std::string path = dir / ("f" + std::to_string(i) + kOdd[rng() % 5]);
      paths.push_back(path);
      switch (rng() % 8) {
        case 0:
          WriteFile(path, "");
          break;
        case 1:
          ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
          break;
        case 2:  // large enough to be read on a second thread
          WriteFile(path,
                    std::string(kHeadBytes + kThreadFrom + rng() % 5000, static_cast<char>(rng())));
          break;
        case 3:
          WriteFile(path, "unreadable");
          disk.unopenable.insert(path);
          break;
        case 4:
          WriteFile(path, "vanishes");
          disk.vanishing.insert(path);
          break;
        case 5:
          WriteFile(path, std::string(FileHasher::kBufferSize * 2, 'r'));
          disk.failing_reads.insert(path);
          break;
        case 6:
          if (rng() % 2 == 0) break;  // never created: missing
          // A device: digested in its turn only, after the lines before it.
          paths.back() = "/dev/null";
          break;
        default:
          WriteFile(path, std::string(
                              rng() % 3 == 0 ? 64 * 1024 + rng() % (960 * 1024 + 1) : rng() % 20000,
                              static_cast<char>(rng())));
          // Taken again in its turn.
          if (rng() % 4 == 0) disk.exhausted_ahead.insert(path);
          if (rng() % 4 == 0) disk.would_wait_ahead.insert(path);
          if (rng() % 4 == 0) disk.read_would_wait_ahead.insert(path);
          // Told of in its turn, whoever read it.
          if (rng() % 6 == 0) disk.unsteady.insert(path);
          break;
      }
    }
    std::string messages;
    const std::string expected = OneAtATime(paths, disk, &messages, hash);
    changed_told += messages.find("file changed as we read it") != std::string::npos;
    ASSERT_FALSE(expected.empty());
    // What one processor completes, more complete too: with one descriptor
    // to spare, and with the library failing ahead of a file's turn, which
    // only leaves the file to its turn.
    struct Limits {
      size_t max_open;
      unsigned library_fails_ahead_every;
    };
    // A list made whole, or paths a source gives as the run goes (on more
    // than one processor, a thread of the run's takes them from it).
    for (const Limits limits : {Limits{0, 0}, Limits{1, 0}, Limits{2, 3}, Limits{0, 1}}) {
      for (const auto& [cpus, fed] :
           {std::pair{1, false}, {2, false}, {8, false}, {2, true}, {8, true}}) {
        const LibraryFailures failures(limits.library_fails_ahead_every, -1);
        RecordingDisk run_disk;
        run_disk.CopyFaults(disk);
        run_disk.max_open = limits.max_open;
        // One processor waits for this device, and so hands the rest of the
        // run to the threads part-way.
        if (cpus == 1) run_disk.in_turn_read_delay = std::chrono::microseconds(100);
        RecordingSink sink(run_disk);
        MessageSink err;
        const std::string where = "round " + std::to_string(round) + ", " + std::string(hash.name) +
                                  ", " + std::to_string(cpus) + " processors, " +
                                  std::to_string(limits.max_open) + " descriptors, fails every " +
                                  std::to_string(limits.library_fails_ahead_every) +
                                  (fed ? ", fed" : "");
        ListSource source(paths, {});
        const DigestOutcome outcome = fed ? DigestFiles(hash, source, run_disk, sink, err, cpus)
                                          : DigestFiles(hash, paths, {}, run_disk, sink, err, cpus);
        EXPECT_EQ(outcome.error, 0) << where;
        EXPECT_EQ(sink.out, expected) << where;
        // A file whose reads fail part-way is told of, once, in its turn.
        EXPECT_EQ(err.out, messages) << where;
        EXPECT_EQ(outcome.failed, !messages.empty()) << where;
        EXPECT_TRUE(run_disk.EachClosedOnce()) << where;
        EXPECT_EQ(run_disk.MisplacedHints(), 0) << where;
        if (cpus > 1 && limits.max_open == 0) {
          EXPECT_GT(run_disk.Hints(), 0) << where;
        }
        // Every thread that opens files ahead has descriptors of its own; the
        // writer, whose table the others' copies come from, keeps the shared one.
        EXPECT_EQ(run_disk.AheadInSharedTable(), 0) << where;
        EXPECT_FALSE(run_disk.Separated(std::this_thread::get_id())) << where;
        // With no processor to lend, no file is read on a thread of its own.
        if (cpus == 1) {
          EXPECT_EQ(run_disk.MostReadersOfAFile(), 1u) << where;
        }
        // Descriptors do not grow with the number of files: each thread keeps
        // a few open ahead (or one per lane), the writer one.
        EXPECT_LE(run_disk.MostOpen(),
                  static_cast<size_t>(cpus + kWaitingThreads) * FilesOpenPerThread(hash) + 1)
            << where;
      }
    }
    // The library failing in a file's turn ends the run: the lines before
    // that file are out, and no other. With the library failing on every
    // thread but the writer, the writer digests every file in its turn, as
    // one processor does, so both stop at the same file; lanes, which use
    // no library, may go further.
    for (const LaneUse use : {LaneUse::kNone, LaneUse::kWhereTheyRun}) {
      for (const int in_turn_ok : {0, 3, 11}) {
        std::string stopped;
        for (int cpus : {1, 2, 8}) {
          const LibraryFailures failures(1, in_turn_ok);
          RecordingDisk run_disk;
          run_disk.CopyFaults(disk);
          RecordingSink sink(run_disk);
          MessageSink err;
          const std::string where = "round " + std::to_string(round) + ", " + std::to_string(cpus) +
                                    " processors, failing after " + std::to_string(in_turn_ok);
          const int error = DigestFiles(hash, paths, {}, run_disk, sink, err, cpus, use).error;
          if (cpus == 1) stopped = sink.out;
          if (use == LaneUse::kNone) {
            EXPECT_EQ(sink.out, stopped) << where;
          }
          EXPECT_EQ(expected.compare(0, sink.out.size(), sink.out), 0) << where;
          EXPECT_TRUE(sink.out.empty() || sink.out.back() == '\n') << where;
          EXPECT_TRUE(run_disk.EachClosedOnce()) << where;
          if (sink.out.size() < expected.size()) {
            EXPECT_EQ(error, ENOMEM) << where;
          }
        }
      }
    }
  }
  EXPECT_GT(changed_told, 0) << "no file was ever told of as changed";
}

// A thread near the end of its run claims the next one and opens its first
// files while it still holds the last ones of the current run. Across those
// boundaries each file is opened ahead once, closed once and digested in
// list order by its thread, under its own name; also with descriptors
// running out (the reading ahead stops part-way) and with the run ended
// early by a failure in a file's turn.
TEST(DigestFiles, LookAheadCrossesRunBoundaries) {
  TempDir dir;
  std::vector<std::string> paths;
  std::map<std::string, size_t> index;
  for (int i = 0; i < 200; ++i) {
    paths.push_back(dir / ("f" + std::to_string(1000 + i)));
    WriteFile(paths.back(), "content " + std::to_string(i));  // each digest differs
    index[paths.back()] = paths.size() - 1;
  }
  RecordingDisk plain;
  const std::string expected = OneAtATime(paths, plain);
  struct Case {
    int cpus;
    size_t max_open;
    int in_turn_ok;  // -1: the library never fails in a file's turn
  };
  // The writer digests at least 40 files whichever thread takes which run
  // (every fifth digest elsewhere fails, and comes back to it): a failure
  // after 20 of them always ends the run early.
  for (const Case c :
       {Case{1, 0, -1}, Case{2, 0, -1}, Case{3, 0, -1}, Case{1, 4, -1}, Case{2, 7, -1},
        Case{3, 4, -1}, Case{1, 0, 20}, Case{2, 0, 20}, Case{3, 7, 2}}) {
    const std::string where = std::to_string(c.cpus) + " processors, " +
                              std::to_string(c.max_open) + " descriptors, failing after " +
                              std::to_string(c.in_turn_ok);
    // In the runs that end early, every fifth digest ahead of its turn fails
    // too, which leaves that file to its turn.
    const LibraryFailures failures(c.in_turn_ok < 0 ? 0 : 5, c.in_turn_ok);
    RecordingDisk disk;
    disk.max_open = c.max_open;
    disk.ahead_read_delay = std::chrono::microseconds(300);
    // One processor reads ahead once the run has waited for the device.
    if (c.cpus == 1) disk.in_turn_read_delay = std::chrono::microseconds(300);
    RecordingSink sink(disk);
    MessageSink err;
    // The threads' own look-ahead: lanes open a file per lane instead.
    const int error = DigestFiles(Sha1(), paths, {}, disk, sink, err, c.cpus, LaneUse::kNone).error;
    if (c.in_turn_ok < 0) {
      EXPECT_EQ(error, 0) << where;
      EXPECT_EQ(sink.out, expected) << where;
    } else {
      EXPECT_EQ(error, ENOMEM) << where;
      EXPECT_LT(sink.out.size(), expected.size()) << where;
      EXPECT_EQ(expected.compare(0, sink.out.size(), sink.out), 0) << where;
    }
    EXPECT_TRUE(disk.EachClosedOnce()) << where;
    EXPECT_EQ(disk.MisplacedHints(), 0) << where;
    EXPECT_LE(disk.MostOpen(),
              static_cast<size_t>(c.cpus + kWaitingThreads) * (kFilesOpenAhead + 1) + 1)
        << where;
    std::set<std::string> once;
    size_t crossings = 0;
    for (const auto& [thread, opens] : disk.opened_ahead) {
      for (size_t k = 0; k < opens.size(); ++k) {
        EXPECT_TRUE(once.insert(opens[k].path).second) << opens[k].path << " twice, " << where;
        if (k == 0) continue;
        const size_t at = index[opens[k].path], before = index[opens[k - 1].path];
        EXPECT_LT(before, at) << where;
        if (at != before + 1 && opens[k].held > 0) ++crossings;
      }
    }
    for (const auto& [thread, digested] : disk.digested_ahead) {
      for (size_t k = 1; k < digested.size(); ++k) {
        EXPECT_LT(index[digested[k - 1]], index[digested[k]]) << where;
      }
    }
    if (c.max_open == 0 && c.in_turn_ok < 0) {
      EXPECT_GT(crossings, 0u) << where;
    }
  }
}

// A file that is slow to read holds back no line finished before it: the
// thread reading it hands those over while it reads. By the 16th of the slow
// file's 32 reads, 1 ms apart, every line before it is out (the slow device
// waits up to 5 s for them); wherever it falls in a thread's run of up to 32
// paths.
TEST(DigestFiles, SlowReadHoldsBackNoFinishedLine) {
  TempDir dir;
  std::vector<std::string> paths;
  RecordingDisk plain;
  for (int i = 0; i < 2000; ++i) {
    paths.push_back(dir / ("f" + std::to_string(10000 + i)));
    WriteFile(paths.back(), std::string(i % 100 == 11 ? 128 * 1024 : 10, static_cast<char>(i)));
  }
  const std::string expected = OneAtATime(paths, plain);
  for (const int slow : {1011, 1211, 1411, 1611}) {
    for (int cpus : {2, 3}) {
      RecordingDisk disk;
      disk.trickling[paths[static_cast<size_t>(slow)]] = static_cast<size_t>(slow);
      RecordingSink sink(disk);
      MessageSink err;
      // One file after another on each thread: in lanes, the files beside
      // the slow one wait for the thread that reads it.
      ASSERT_EQ(DigestFiles(Sha1(), paths, {}, disk, sink, err, cpus, LaneUse::kNone).error, 0);
      EXPECT_EQ(sink.out, expected) << cpus;
      EXPECT_EQ(disk.lines_out_at_last_read[paths[static_cast<size_t>(slow)]],
                static_cast<size_t>(slow))
          << "file " << slow << ", " << cpus << " processors";
    }
  }
}

// Paths that a source gives as it lists are digested on threads while it
// lists: before a listing that waits, the lines of every path given before
// it come out (fewer than the threads take at a time among them), and at
// the end every line is there, in order; a failure of the source after
// that listing ends the run after those lines, with its error.
TEST(DigestFiles, ThreadsDigestWhileTheSourceLists) {
  TempDir dir;
  std::vector<std::string> paths;
  RecordingDisk plain;
  for (int i = 0; i < 80; ++i) {
    paths.push_back(dir / ("f" + std::to_string(100 + i)));
    WriteFile(paths.back(), std::string(static_cast<size_t>(i) * 100, static_cast<char>(i)));
  }
  const std::string expected = OneAtATime(paths, plain);
  constexpr size_t kBeforeListing = 40;

  // Counts the lines written, for the source to wait on.
  class CountingSink final : public LineSink {
   public:
    void Put(std::string_view text) override {
      std::lock_guard<std::mutex> lock(mutex);
      out.append(text);
      lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      more.notify_all();
    }
    std::mutex mutex;
    std::condition_variable more;
    std::string out;
    size_t lines = 0;
  };
  // Gives kBeforeListing paths, then "lists a folder": waits until their
  // lines are out (or a while: a run that waits for the whole list first
  // never writes them), then gives the rest, or fails.
  class ListingSource final : public PathSource {
   public:
    ListingSource(const std::vector<std::string>& paths, CountingSink& sink, int error)
        : paths_(paths), sink_(sink), error_(error) {}
    const std::string* Next(FileKind& kind) override {
      if (next_ == kBeforeListing) {
        std::unique_lock<std::mutex> lock(sink_.mutex);
        out_before_listing = sink_.more.wait_for(lock, std::chrono::seconds(20),
                                                 [&] { return sink_.lines == kBeforeListing; });
        if (error_ != 0) {
          failed_ = true;
          next_ = paths_.size();
        }
      }
      if (next_ == paths_.size()) return nullptr;
      kind = FileKind::kRegular;
      return &paths_[next_++];
    }
    bool NextLists() const override { return next_ == kBeforeListing; }
    int Error() const override { return failed_ ? error_ : 0; }
    bool out_before_listing = false;

   private:
    const std::vector<std::string>& paths_;
    CountingSink& sink_;
    const int error_;
    bool failed_ = false;
    size_t next_ = 0;
  };
  for (const int error : {0, EMFILE}) {
    for (const int cpus : {2, 8}) {
      RecordingDisk disk;
      CountingSink sink;
      MessageSink err;
      ListingSource source(paths, sink, error);
      const DigestOutcome outcome = DigestFiles(Sha1(), source, disk, sink, err, cpus);
      EXPECT_TRUE(source.out_before_listing) << cpus << " processors, error " << error;
      EXPECT_EQ(outcome.error, error) << cpus;
      if (error == 0) {
        EXPECT_EQ(sink.out, expected) << cpus;
      } else {
        EXPECT_EQ(sink.lines, kBeforeListing) << cpus;
        EXPECT_EQ(expected.compare(0, sink.out.size(), sink.out), 0) << cpus;
      }
      EXPECT_TRUE(disk.EachClosedOnce()) << cpus;
    }
  }
}

// Each write, kept apart; the first waits a while, so that the lines behind
// it are all ready by the next.
class SlowFirstWrite final : public LineSink {
 public:
  void Put(std::string_view text) override {
    if (writes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writes.emplace_back(text);
  }
  std::vector<std::string> writes;
};

// Lines that are ready together share a write, but only as many whole ones
// as a pipe takes in one piece, so that each line reaches a pipe that other
// commands write to as well unbroken; a line longer than that goes alone. A
// newline in a path is no line's end.
TEST(DigestFiles, WritesHoldWholeLinesAPipeTakesInOnePiece) {
  TempDir dir;
  const HashName& sha512 = *LookupHashName("sha512sum");
  const size_t fixed = 2 * sha512.size + 2 + 1;  // hex, two spaces, "\n"
  // Lines of many lengths, about three to a whole write at most, whatever
  // the system's size for it; every third with a newline early in its path.
  const size_t taken = fixed + dir.path().size() + 8;
  const size_t name_size =
      kWholeWrite / 3 > taken ? std::min<size_t>(kWholeWrite / 3 - taken, 200) : 1;
  std::vector<std::string> paths;
  for (size_t i = 0; i < 2000; ++i) {
    const std::string name = std::string(1 + i * 37 % name_size, 'n') + std::to_string(10000 + i);
    paths.push_back(dir / (i % 3 == 0 ? "\n" + name : name));
    WriteFile(paths.back(), std::to_string(i));
  }
  // A path of nested folders whose line is 20 bytes longer than one whole
  // write, where a path may be that long.
  const size_t deep_size = kWholeWrite - fixed + 20;
#ifdef PATH_MAX
  const bool deep_fits = deep_size < PATH_MAX;
#else
  const bool deep_fits = true;
#endif
  if (deep_fits) {
    std::string deep = dir.path();
    while (deep.size() + 101 + 2 < deep_size) {
      deep += "/" + std::string(100, 'd');
      ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    deep += "/" + std::string(deep_size - deep.size() - 1, 'z');
    WriteFile(deep, "deep");
    paths.insert(paths.begin() + 1000, deep);
  }
  std::vector<std::string> lines;
  {
    RecordingDisk plain;
    FileHasher hasher(sha512, plain);
    test::CaptureSink each;
    for (const std::string& path : paths) hasher.FileHash(path, each);
    lines = each.lines;
  }
  ASSERT_EQ(lines.size(), paths.size());
  // On one processor, lines of files a listing told to be regular share
  // writes the same way.
  const std::vector<FileKind> regular(paths.size(), FileKind::kRegular);
  for (int cpus : {1, 2, 4}) {
    RecordingDisk disk;
    SlowFirstWrite sink;
    MessageSink err;
    ASSERT_EQ(DigestFiles(sha512, paths, cpus == 1 ? regular : std::vector<FileKind>{}, disk, sink,
                          err, cpus)
                  .error,
              0);
    // Each write is the next few lines, whole.
    size_t next = 0, most_lines = 0;
    for (const std::string& text : sink.writes) {
      size_t at = 0, count = 0;
      while (next < lines.size() && text.compare(at, lines[next].size(), lines[next]) == 0) {
        at += lines[next++].size();
        ++count;
      }
      ASSERT_EQ(at, text.size()) << "a write that is not whole lines, " << cpus << " processors";
      ASSERT_GT(count, 0u) << cpus;
      if (count > 1) {
        EXPECT_LE(text.size(), kWholeWrite) << count << " lines, " << cpus;
      }
      most_lines = std::max(most_lines, count);
    }
    EXPECT_EQ(next, lines.size()) << cpus;
    EXPECT_GT(most_lines, 1u) << "no lines shared a write, " << cpus;
  }
}

// Anything that is not a regular file is opened only when every line before
// it is out, and never before its turn.
TEST(DigestFiles, NonRegularFilesWaitForTheirTurn) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    WriteFile(path, std::to_string(i));
    paths.push_back(path);
  }
  paths.insert(paths.begin() + 5, "/dev/null");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  paths.insert(paths.begin() + 30, dir / "pipe");
  // What a listing tells, and nothing: on one processor, lines of regular
  // files it told of are held to share a write, but never past a file whose
  // open may wait.
  std::vector<FileKind> told;
  for (const std::string& path : paths) {
    told.push_back(path == "/dev/null" || path == dir / "pipe" ? FileKind::kOther
                                                               : FileKind::kRegular);
  }
  for (const bool listed : {false, true}) {
    for (const int cpus : {1, 4}) {
      const std::string where = std::to_string(cpus) + (listed ? " processors, kinds told" : "");
      // The pipe's writer comes only once everything before it is printed.
      RecordingDisk disk;
      RecordingSink sink(disk);
      std::thread writer([&] {
        const int fd = open((dir / "pipe").c_str(), O_WRONLY);
        if (fd >= 0) {
          EXPECT_EQ(write(fd, "piped", 5), 5);
          close(fd);
        }
      });
      MessageSink err;
      DigestFiles(Sha1(), paths,
                  listed ? std::span<const FileKind>(told) : std::span<const FileKind>(), disk,
                  sink, err, cpus);
      writer.join();

      for (const std::string& special : {std::string("/dev/null"), dir / "pipe"}) {
        size_t lines_before = 0, opened_at = disk.events.size();
        for (size_t e = 0; e < disk.events.size(); ++e) {
          const std::string& event = disk.events[e];
          EXPECT_NE(event, "open-ahead " + special) << where;
          if (event == "open " + special) {
            opened_at = e;
            break;
          }
          if (event.rfind("write ", 0) == 0) {
            lines_before += static_cast<size_t>(std::count(event.begin(), event.end(), '\n'));
          }
        }
        ASSERT_LT(opened_at, disk.events.size()) << special << " never opened, " << where;
        const size_t position =
            static_cast<size_t>(std::find(paths.begin(), paths.end(), special) - paths.begin());
        EXPECT_EQ(lines_before, position)
            << special << " opened before the lines ahead of it were out, " << where;
      }
      EXPECT_NE(sink.out.find("  " + dir / "pipe" + "\n"), std::string::npos) << where;
      EXPECT_EQ(std::count(sink.out.begin(), sink.out.end(), '\n'), 42) << where;
      EXPECT_TRUE(disk.EachClosedOnce()) << where;
      EXPECT_EQ(disk.MisplacedHints(), 0) << where;
    }
  }
}

// A library that cannot start, or that gives no digest for a file in its
// turn, ends the run as memory run out does (ENOMEM), before any line of a
// later file: never a file silently without a line.
TEST(DigestFiles, LibraryFailureEndsTheRun) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    WriteFile(paths.back(), i == 5 ? std::string(3 * 1024 * 1024, 'x') : std::to_string(i));
  }
  for (const HashName& hash : test::kFailingDigests) {
    for (int cpus : {1, 2, 4}) {
      RecordingDisk disk;
      RecordingSink sink(disk);
      MessageSink err;
      EXPECT_EQ(DigestFiles(hash, paths, {}, disk, sink, err, cpus).error, ENOMEM)
          << hash.algorithm << cpus;
      EXPECT_EQ(err.out, "") << hash.algorithm << ", " << cpus;
      EXPECT_EQ(sink.out, "") << hash.algorithm << ", " << cpus;
      EXPECT_TRUE(disk.EachClosedOnce()) << hash.algorithm << ", " << cpus;
    }
  }
}

// Descriptors that the reading ahead does not hold, taken for a moment (the
// C library opens files of its own as a thread starts), do not end the run
// when its threads have closed theirs and the file is tried again; taken for
// good, they do, with no line lost before it.
TEST(DigestFiles, DescriptorsTakenForAMomentAreWaitedFor) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    WriteFile(paths.back(), std::to_string(i));
  }
  RecordingDisk plain;
  const std::string expected = OneAtATime(paths, plain);
  const std::string before_taken = OneAtATime({paths.begin(), paths.begin() + 7}, plain);
  for (int taken : {1, 2, 3, 1000}) {
    RecordingDisk disk;
    disk.exhausted_ahead = {paths[7]};  // comes to the writer in its turn
    disk.taken_in_turn = taken;
    RecordingSink sink(disk);
    MessageSink err;
    const int error = DigestFiles(Sha1(), paths, {}, disk, sink, err, 4).error;
    if (taken < 1000) {
      EXPECT_EQ(error, 0) << taken;
      EXPECT_EQ(sink.out, expected) << taken;
    } else {
      EXPECT_EQ(error, EMFILE);
      EXPECT_EQ(sink.out, before_taken) << taken;
    }
    EXPECT_TRUE(disk.EachClosedOnce()) << taken;
  }
}

// A thread that starts while every processor is lent out waits for one to
// come back rather than giving up.
TEST(CpuBudget, TakeWaitsForAProcessorGivenBack) {
  CpuBudget budget(1);
  ASSERT_TRUE(budget.TryTake());
  std::atomic<bool> taken{false};
  std::thread late([&] {
    budget.Take();
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);
  budget.Give();
  late.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(budget.TryTake());
}

}  // namespace
}  // namespace hashsum
