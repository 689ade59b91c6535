// SPDX-License-Identifier: Apache-2.0
#include "digest/digest_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "digest/cpu_budget.h"
#include "digest/file_hash.h"
#include "digest/growing_paths.h"
#include "digest/lane_hasher.h"
#include "digest/waiters.h"
#include "platform/process.h"

namespace hashsum {

namespace {

// Results held at most, past the last line written: enough that a large
// file does not stall the threads behind it (a tree of 80,000 files whose
// largest, 146 MB, comes early, MD5 on 15 processors: 0.70x the time of
// 8,192, which 1,024 took 1.4x), few enough to keep memory small (a result
// costs a byte and the digest's length: 2 MiB for SHA-256, and no more than
// the run has paths).
constexpr size_t kWindow = 65536;
// The writer takes the lines that are ready, up to about this many bytes at
// a time, and writes them in pieces of kWholeWrite bytes at most, whole
// lines each (a longer line alone): every line then reaches a pipe that
// other commands write to as well in one piece, as if it had a write of its
// own. Taking them in pieces of that size instead wakes the threads waiting
// for room once a piece (100,000 empty files on 8 processors: 1.6x the
// time).
constexpr size_t kWriteBatch = 64 * 1024;

// Paths one thread takes at a time, at most; fewer near the end, so that
// the threads finish together.
constexpr size_t kMaxRun = 32;
// A finished result is handed to the writer after at most this long...
constexpr auto kMaxHold = std::chrono::milliseconds(1);
// ...and before a read of this many bytes starts.
constexpr uint64_t kLongRead = 256 * 1024;

// Out of descriptors once the threads have closed what they opened ahead,
// the writer tries again this many times, this long apart, before the run
// ends: the C library opens files of its own for a moment (a thread's first
// allocation reads the processors online from /sys), which no count here
// sees. Where each thread has a descriptor table of its own, what it opened
// was never the writer's to miss; the wait then only lets the C library's
// files, or the system's limit (ENFILE), pass.
constexpr int kShortageTries = 5;
constexpr auto kShortageNap = std::chrono::milliseconds(1);

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Lines gathered for writing, and where each ends: a path may hold a
// newline of its own, so the ends are kept rather than searched for.
struct Batch {
  std::string bytes;
  std::vector<size_t> ends;

  // "hex  path\n"
  void AppendLine(std::span<const unsigned char> digest, const std::string& path) {
    AppendResultLine(digest.data(), digest.size(), path, bytes);
    ends.push_back(bytes.size());
  }
  void Clear() {
    bytes.clear();
    ends.clear();
  }
};

// Puts the lines of `batch` in writes of at most kWholeWrite bytes, as many
// whole lines each as fit; a line longer than that alone.
void PutWhole(LineSink& out, const Batch& batch) {
  size_t start = 0, k = 0;
  while (k < batch.ends.size()) {
    size_t end = batch.ends[k++];
    while (k < batch.ends.size() && batch.ends[k] - start <= kWholeWrite) end = batch.ends[k++];
    out.Put(std::string_view(batch.bytes).substr(start, end - start));
    start = end;
  }
}

// A thread claims its next run before the current one ends only while the
// files it holds are at most this large: a thread that has run out of work
// then waits for the paths claimed early no longer than a few such files
// take to digest.
constexpr uint64_t kQuickFile = 2 * 1024 * 1024;

// Paths [begin, end) of the list.
struct Range {
  size_t begin = 0, end = 0;
};

// The paths of a run on threads: a list made whole beforehand, or a store
// that a source (the feed) fills while the run goes on, from the paths
// already in it.
class RunPaths {
 public:
  RunPaths(std::span<const std::string> paths, std::span<const FileKind> kinds)
      : paths_(paths), kinds_(kinds) {}
  RunPaths(GrowingPaths& store, PathSource& feed) : store_(&store), feed_(&feed) {}
  const std::string& Path(size_t i) const { return store_ ? store_->Path(i) : paths_[i]; }
  FileKind Kind(size_t i) const {
    if (store_) return store_->Kind(i);
    return i < kinds_.size() ? kinds_[i] : FileKind::kUnknown;
  }
  // The paths known from the start.
  size_t Known() const { return store_ ? store_->Size() : paths_.size(); }
  GrowingPaths* Store() const { return store_; }
  PathSource* Feed() const { return feed_; }

 private:
  std::span<const std::string> paths_;
  std::span<const FileKind> kinds_;
  GrowingPaths* store_ = nullptr;
  PathSource* feed_ = nullptr;
};

// The paths one thread has claimed and not yet digested, in list order: the
// rest of its run and, near the run's end, the runs claimed after it. The
// first few are opened ahead of their turn, so that the files at the start
// of the next run are being read while the last ones of this run are
// digested. Held in fixed arrays: nothing is allocated once a path is
// claimed.
class Claimed {
 public:
  bool Empty() const { return count_ == 0; }
  // The paths still to digest, the one at the front included.
  size_t Count() const { return count_; }
  // Paths [begin, end) join the claimed ones, after them; there is room
  // while fewer than kFilesOpenAhead + 1 are claimed.
  void Add(size_t begin, size_t end) {
    runs_[(first_run_ + runs_count_++) % runs_.size()] = {begin, end};
    count_ += end - begin;
  }
  // The index of the path to digest next.
  size_t Front() const { return runs_[first_run_].begin; }
  // Opens the claimed paths that are not yet open, up to kFilesOpenAhead after
  // the front one.
  void OpenAhead(FileHasher& hasher, const RunPaths& paths) {
    for (; opened_ < std::min(count_, files_.size()); ++opened_) {
      const size_t i = At(opened_);
      files_[(first_file_ + opened_) % files_.size()] =
          hasher.OpenAhead(paths.Path(i), paths.Kind(i));
    }
  }
  // The front path's file, as OpenAhead left it.
  AheadFile& FrontFile() { return files_[first_file_]; }
  // Whether every file open ahead is small enough to claim more paths.
  bool OpenFilesQuick() const {
    for (size_t k = 0; k < opened_; ++k) {
      const AheadFile& file = files_[(first_file_ + k) % files_.size()];
      if (file.fd >= 0 && file.status.size > kQuickFile) return false;
    }
    return true;
  }
  // Drops the front path, digested or left for its turn (its file closed);
  // returns true when that was the last path of its run.
  bool Pop() {
    if (opened_ > 0) {
      first_file_ = (first_file_ + 1) % files_.size();
      --opened_;
    }
    --count_;
    if (++runs_[first_run_].begin < runs_[first_run_].end) return false;
    first_run_ = (first_run_ + 1) % runs_.size();
    --runs_count_;
    return true;
  }
  // Closes whatever is open, leaving it for its turn.
  void LeaveAll(FileHasher& hasher) {
    for (AheadFile& file : files_) hasher.LeaveForItsTurn(file);
  }
  // Gives up every path after the front one, closing those open; appends
  // their runs to `out`.
  void KeepFront(FileHasher& hasher, std::vector<Range>& out) {
    for (size_t k = 1; k < opened_; ++k) {
      hasher.LeaveForItsTurn(files_[(first_file_ + k) % files_.size()]);
    }
    opened_ = std::min<size_t>(opened_, 1);
    Range& front = runs_[first_run_];
    if (front.begin + 1 < front.end) out.push_back({front.begin + 1, front.end});
    front.end = front.begin + 1;
    for (size_t r = 1; r < runs_count_; ++r) out.push_back(runs_[(first_run_ + r) % runs_.size()]);
    runs_count_ = 1;
    count_ = 1;
  }

 private:
  // The index of the k-th claimed path (the front one is the 0th).
  size_t At(size_t k) const {
    for (size_t r = 0;; ++r) {
      const Range& run = runs_[(first_run_ + r) % runs_.size()];
      if (k < run.end - run.begin) return run.begin + k;
      k -= run.end - run.begin;
    }
  }

  // Each run holds one path at least, and one is added only while fewer
  // than kFilesOpenAhead + 1 paths are claimed.
  std::array<Range, kFilesOpenAhead + 1> runs_;
  size_t first_run_ = 0, runs_count_ = 0;
  // The first `opened_` claimed paths' files, from first_file_ on.
  std::array<AheadFile, kFilesOpenAhead + 1> files_;
  size_t first_file_ = 0, opened_ = 0;
  size_t count_ = 0;
};

struct Slot {
  enum State : uint8_t { kPending, kLine, kNoLine, kInTurn, kChanged };
};

// The results held for their turn, in a ring: each one's state and, for a
// line, the digest's bytes rather than the line, in one array, so that a
// result costs a byte and the digest's length whatever its path, and
// nothing is allocated for it (the writer makes the line, from the path it
// holds anyway).
class Results {
 public:
  // Zeroed by the system where it can (calloc), and the digests' bytes not
  // set at all: only the slots a run reaches touch memory (5,000 files in a
  // window of 65,536: 0.5x the page faults of setting every slot).
  Results(size_t count, size_t digest_size)
      : states_(static_cast<Slot::State*>(std::calloc(count, sizeof(Slot::State)))),
        count_(count),
        digests_(new unsigned char[count * digest_size]),
        size_(digest_size) {
    static_assert(Slot::kPending == 0);
    if (states_ == nullptr) throw std::bad_alloc();
  }
  Slot::State& StateOf(size_t i) { return states_.get()[i % count_]; }
  void Put(size_t i, Slot::State state, const DigestBytes& digest) {
    StateOf(i) = state;
    if (state == Slot::kLine) std::copy_n(digest.bytes, size_, digests_.get() + Offset(i));
  }
  std::span<const unsigned char> DigestOf(size_t i) const {
    return {digests_.get() + Offset(i), size_};
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  size_t Offset(size_t i) const { return i % count_ * size_; }
  std::unique_ptr<Slot::State[], Free> states_;
  const size_t count_;
  std::unique_ptr<unsigned char[]> digests_;
  const size_t size_;
};

struct Done {
  size_t index;
  Slot::State state;
  DigestBytes digest;
};

Slot::State SlotOf(AheadResult result) {
  switch (result) {
    case AheadResult::kLine:
      return Slot::kLine;
    case AheadResult::kNoLine:
      return Slot::kNoLine;
    case AheadResult::kChanged:
      return Slot::kChanged;
    case AheadResult::kInTurn:
      break;
  }
  return Slot::kInTurn;
}

// Tells why the file at `path` gave no line; remembers that one failed.
void Tell(LineSink& err, const std::string& path, const FileFailure& failure, bool& failed) {
  err.Put(FailureMessage(path, failure));
  failed = true;
}

// A digesting thread's processor, taken from the budget for as long as it
// lives: one lent to another thread's reading comes back first.
class ProcessorHeld {
 public:
  explicit ProcessorHeld(CpuBudget& budget) : budget_(budget) { budget_.Take(); }
  ~ProcessorHeld() { budget_.Give(); }
  ProcessorHeld(const ProcessorHeld&) = delete;
  ProcessorHeld& operator=(const ProcessorHeld&) = delete;

 private:
  CpuBudget& budget_;
};

class OrderedRun {
 public:
  // With one processor (`lend` false), none is lent to a file's reading: a
  // thread of its own would only share that processor with the digest (two
  // files of 256 MiB in memory: 1.02x the time).
  //
  // With a feed, a thread of the run's own moves the paths it gives into
  // the store while the others digest those before.
  //
  // With `lanes`, each thread digests its files together in the lanes of
  // that kernel.
  OrderedRun(const HashName& hash, const RunPaths& paths, Disk& disk, LineSink& out, LineSink& err,
             int threads, bool lend, const LaneKernel* lanes)
      : hash_(hash),
        lanes_(lanes),
        paths_(paths),
        disk_(disk),
        out_(out),
        err_(err),
        budget_(threads),
        lend_(lend),
        room_(static_cast<size_t>(threads)),
        window_(paths_.Feed() != nullptr ? kWindow : std::clamp<size_t>(paths.Known(), 1, kWindow)),
        ring_(window_, hash.size),
        known_(paths.Known()),
        complete_(paths_.Feed() == nullptr) {}

  // Digests with up to `threads` threads, and returns 0 or the errno of a
  // failure of the process that ends the run, and whether a file failed.
  // The files in their turn are digested by `in_turn`, this thread's own.
  // Everything the writer needs is had before the first thread starts, and
  // nothing leaves this function while a thread runs.
  DigestOutcome Run(int threads, FileHasher& in_turn) {
    threads_ = static_cast<size_t>(threads);
    Batch batch;
    std::string line;
    std::vector<std::thread> workers;
    try {
      batch.bytes.reserve(2 * kWriteBatch);
      batch.ends.reserve(window_);
      workers.reserve(threads_);
      // Each give-back splits a run: never more runs than paths in the window.
      given_back_.reserve(window_);
    } catch (const std::bad_alloc&) {
      return {ENOMEM};
    }
    std::thread feeder;
    if (paths_.Feed() != nullptr) {
      try {
        feeder = std::thread([this] { Feed(); });
      } catch (const std::system_error&) {
        Feed();  // the whole list first, then
      }
    }
    for (int i = 0; i < threads; ++i) {
      live_.fetch_add(1);  // before its start, as it counts itself out at its end
      try {
        workers.emplace_back([this] { WorkOrFail(); });
      } catch (const std::system_error&) {
        live_.fetch_sub(1);
        break;  // fewer threads do the same work, only slower
      }
    }
    int error;
    try {
      error = WriteInOrder(in_turn, batch, line);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    if (error != 0) Stop();
    for (std::thread& t : workers) t.join();
    if (feeder.joinable()) feeder.join();
    return {error, failed_};
  }

 private:
  // Tells the threads to give up: no later result will be written.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      given_back_.clear();
      room_.WakeAll();
    }
    cancel_.store(true, std::memory_order_relaxed);
  }

  // The feeding thread's: moves the paths the feed gives into the store,
  // telling the others of them in runs, and of all it holds before it
  // lists a folder; then that there are no more, and the feed's error.
  void Feed() {
    PathSource& feed = *paths_.Feed();
    GrowingPaths& store = *paths_.Store();
    int error = 0;
    try {
      size_t untold = 0;
      FileKind kind = FileKind::kUnknown;
      while (!cancel_.load(std::memory_order_relaxed)) {
        const std::string* path = feed.Next(kind);
        if (path == nullptr) break;
        store.Push(*path, kind);
        if (++untold >= kMaxRun || feed.NextLists()) {
          Publish(false, 0);
          untold = 0;
        }
      }
      error = feed.Error();
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    Publish(true, error);
  }

  // Tells the threads and the writer of the paths in the store; with `end`,
  // that there are no more, the feed having failed with `error` if not 0.
  void Publish(bool end, int error) {
    bool writer_waits;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writer_waits = written_ >= known_;
      known_ = paths_.Store()->Size();
      if (end) {
        complete_ = true;
        feed_error_ = error;
        room_.WakeAll();
      } else {
        WakeForRoom();
      }
    }
    if (writer_waits || end) ready_.notify_one();
  }

  // A thread that cannot start its work (no memory for its buffer) only
  // leaves the work to the others; when none is left, the writer takes
  // every path in its turn.
  void WorkOrFail() {
    // Only before its first path: neither way allocates once it has
    // claimed one, so no path is lost. Without memory for the lanes'
    // buffers, one file at a time needs less.
    bool lanes_failed = false;
    try {
      if (lanes_ != nullptr) {
        WorkInLanes(*lanes_);
      } else {
        Work();
      }
    } catch (const std::bad_alloc&) {
      lanes_failed = lanes_ != nullptr;
    }
    if (lanes_failed) {
      try {
        Work();
      } catch (const std::bad_alloc&) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.fetch_sub(1);
    }
    ready_.notify_one();
  }

  // Takes runs of consecutive paths and digests them ahead of their turn,
  // with the next few already open, their reading asked of the system, so
  // that the device works on them while this thread digests; near the end
  // of a run, the next run is claimed and its first files opened too.
  // Results are handed over a few at a time rather than one by one, which
  // would wake the writer (and make a write) per file; a line waits at most
  // about a millisecond, and never for a long read of a later file.
  void Work() {
    // Everything this thread reads it opens itself.
    disk_.SeparateDescriptors();
    std::vector<Done> done;
    done.reserve(kMaxRun + kFilesOpenAhead);
    std::vector<Range> giving;  // the paths a large file's reading gives back
    giving.reserve(kFilesOpenAhead + 1);
    Claimed claimed;
    FileHasher hasher(hash_, disk_, lend_ ? &budget_ : nullptr, &cancel_);
    auto handed = std::chrono::steady_clock::now();
    // A read that goes on (a slow device, a kernel's file whose size says 0)
    // holds back no result finished before it for longer than kMaxHold.
    hasher.BetweenBlocks([&] {
      const auto now = std::chrono::steady_clock::now();
      if (done.size() > 1 && now - handed >= kMaxHold) {
        HandAllButLast(done);
        handed = now;
      }
    });
    const ProcessorHeld processor(budget_);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.Wait(lock, [&] { return Left() || Finished(); });
        if (!Left()) break;
        ClaimRun(claimed);
      }
      {
        // Counted in before any look at the flag, so that the writer, which
        // sets the flag before it waits for the count to fall to zero, cannot
        // miss a descriptor opened here; counted out once every path claimed
        // is done and every file closed. Runs claimed early join in between.
        ahead_.fetch_add(1, std::memory_order_seq_cst);
        struct CountOut {
          OrderedRun& run;
          FileHasher& hasher;
          Claimed& claimed;
          ~CountOut() {
            claimed.LeaveAll(hasher);
            if (run.ahead_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                run.no_ahead_.load(std::memory_order_seq_cst)) {
              run.ahead_.notify_all();
            }
          }
        } count_out{*this, hasher, claimed};
        handed = std::chrono::steady_clock::now();
        while (!claimed.Empty()) {
          done.push_back({claimed.Front(), Slot::kInTurn, {}});
          DigestAhead(hasher, claimed, done, giving);
          const auto now = std::chrono::steady_clock::now();
          if (claimed.Pop() || now - handed >= kMaxHold) {
            Hand(done);
            handed = now;
          }
        }
      }
      Hand(done);
    }
  }

  // Takes runs of consecutive paths, as Work does, and digests their files
  // together in the kernel's lanes, claiming the next run as soon as a lane
  // is free, so that the lanes stay full. Nothing is given back: a large
  // file only keeps its lane busy. Results go to the writer as Work hands
  // them: the lanes finish files out of order, and the writer puts them
  // back in it.
  void WorkInLanes(const LaneKernel& kernel) {
    disk_.SeparateDescriptors();
    // Nothing is allocated once a path is claimed: a thread that gave up
    // its paths there would leave the writer waiting for them. So the
    // results go to the writer whenever their room is full.
    std::vector<Done> done;
    done.reserve(kMaxLanes + kMaxRun);
    const auto put = [&](Done d) {
      if (done.size() == done.capacity()) Hand(done);
      done.push_back(d);
    };
    FileHasher hasher(hash_, disk_, lend_ ? &budget_ : nullptr, &cancel_);
    LaneHasher lanes(
        *LookupLaneFamily(hash_.algorithm), kernel, disk_, hasher, &cancel_,
        [&](size_t id, AheadResult result, const DigestBytes& digest) {
          put({id, SlotOf(result), digest});
        },
        LaneHasher::ReadFor(threads_, kernel.lanes));
    const ProcessorHeld processor(budget_);
    Range run;
    // Counted in (ahead_) while it holds paths, as Work is.
    bool counted = false;
    const auto count_out = [&] {
      if (ahead_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
          no_ahead_.load(std::memory_order_seq_cst)) {
        ahead_.notify_all();
      }
      counted = false;
    };
    auto handed = std::chrono::steady_clock::now();
    for (;;) {
      if (run.begin == run.end && !lanes.Full()) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (lanes.Empty()) {
          room_.Wait(lock, [&] { return Left() || Finished(); });
          if (!Left()) break;
          run = NextRun();
        } else if (Left()) {
          run = NextRun();
        }
      }
      if (!counted) {
        ahead_.fetch_add(1, std::memory_order_seq_cst);
        counted = true;
      }
      // Out of descriptors in the writer's turn: what is held is closed,
      // left for its turn, and nothing more is opened.
      const bool no_ahead = no_ahead_.load(std::memory_order_seq_cst);
      for (; run.begin < run.end && (no_ahead || !lanes.Full()); ++run.begin) {
        const size_t i = run.begin;
        if (no_ahead) {
          put({i, Slot::kInTurn, {}});
          continue;
        }
        AheadFile file = hasher.OpenAhead(paths_.Path(i), paths_.Kind(i));
        // A large file is digested alone, as Work digests one: the paths
        // after it go to the other threads meanwhile.
        // The files in the lanes, before it, are done and handed first.
        if (LaneHasher::Large(file)) {
          if (i + 1 < run.end) {
            std::lock_guard<std::mutex> lock(mutex_);
            given_back_.push_back({i + 1, run.end});
            room_.Wake(1);
            run.end = i + 1;
          }
          lanes.Drain();
          Hand(done);
          handed = std::chrono::steady_clock::now();
        }
        lanes.Add(file, i);
      }
      if (no_ahead) {
        lanes.LeaveAll();
      } else {
        lanes.Step();
      }
      const bool holds = !lanes.Empty() || run.begin < run.end;
      if (!holds) count_out();
      const auto now = std::chrono::steady_clock::now();
      if (!done.empty() && (!holds || now - handed >= kMaxHold)) {
        Hand(done);
        handed = now;
      }
    }
    if (counted) count_out();
    Hand(done);
  }

  // Under mutex_: whether there are paths to claim, given back or within
  // the window.
  bool Left() const {
    return !stopped_ &&
           (!given_back_.empty() || (claimed_ < known_ && claimed_ < written_ + window_));
  }
  // Under mutex_: whether no path is left to claim, now or later.
  bool Finished() const { return stopped_ || (complete_ && claimed_ >= known_); }

  // The next run of paths, the earliest given back if any; under mutex_,
  // with Left().
  Range NextRun() {
    if (!given_back_.empty()) {
      const auto earliest =
          std::min_element(given_back_.begin(), given_back_.end(),
                           [](const Range& a, const Range& b) { return a.begin < b.begin; });
      const Range run = *earliest;
      given_back_.erase(earliest);
      return run;
    }
    const size_t left = known_ - claimed_;
    // Near the end, shorter runs; the end of a list still growing is not near.
    const size_t run =
        complete_ ? std::clamp<size_t>(left / (4 * threads_), 1, kMaxRun) : std::min(left, kMaxRun);
    const size_t begin = claimed_;
    claimed_ = std::min({known_, begin + run, written_ + window_});
    // Nothing is left to claim: every thread waiting for room leaves.
    if (Finished() && given_back_.empty()) room_.WakeAll();
    return {begin, claimed_};
  }
  void ClaimRun(Claimed& claimed) {
    const Range run = NextRun();
    claimed.Add(run.begin, run.end);
  }

  // Under mutex_, once the window has moved on: wakes about as many of the
  // threads waiting for room as it has runs of room for, at least one, so
  // that none is left waiting beside room that no later move would offer.
  void WakeForRoom() {
    const size_t limit = std::min(known_, written_ + window_);
    if (limit > claimed_) room_.Wake(1 + (limit - claimed_) / kMaxRun);
  }

  // Near the end of what it holds, a thread claims the next run without
  // waiting for it, so that the files ahead stay open across the runs'
  // boundary; never while it holds a large file, which another thread,
  // out of work meanwhile, would wait for.
  void ClaimAhead(FileHasher& hasher, Claimed& claimed) {
    if (claimed.Count() > kFilesOpenAhead || !claimed.OpenFilesQuick()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!Left()) return;
      ClaimRun(claimed);
    }
    claimed.OpenAhead(hasher, paths_);
  }

  // Digests the front path into done.back(), once the paths after it are
  // open as far as the thread opens ahead; unless the writer has stopped
  // the reading ahead: then what is open is closed, left for its turn.
  void DigestAhead(FileHasher& hasher, Claimed& claimed, std::vector<Done>& done,
                   std::vector<Range>& giving) {
    if (no_ahead_.load(std::memory_order_seq_cst)) {
      claimed.LeaveAll(hasher);
      return;
    }
    claimed.OpenAhead(hasher, paths_);
    ClaimAhead(hasher, claimed);
    AheadFile& file = claimed.FrontFile();
    // A large file is digested alone: the paths claimed after it go to the
    // other threads, so that large files next to each other (a library and
    // its versions) are digested side by side, not one after another.
    if (file.fd >= 0 && file.status.size > kQuickFile && claimed.Count() > 1 &&
        !cancel_.load(std::memory_order_relaxed)) {
      claimed.KeepFront(hasher, giving);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        given_back_.insert(given_back_.end(), giving.begin(), giving.end());
        room_.Wake(giving.size());
      }
      giving.clear();
    }
    // The results before a long read go out first.
    if (done.size() > 1 && file.status.ok && file.status.size >= kLongRead) HandAllButLast(done);
    // Into a digest of its own: the results before it may be handed over
    // while it is read, which moves done.back().
    DigestBytes digest;
    const AheadResult result = hasher.DigestAhead(file, digest);
    Done& d = done.back();
    d.digest = digest;
    d.state = SlotOf(result);
  }

  // Hands over every result but the last, the file being digested.
  void HandAllButLast(std::vector<Done>& done) {
    Done last = std::move(done.back());
    done.pop_back();
    Hand(done);
    done.push_back(std::move(last));
  }

  // Puts finished results in their slots; wakes the writer if it waits for one.
  void Hand(std::vector<Done>& done) {
    if (done.empty()) return;
    bool wanted = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Done& d : done) {
        ring_.Put(d.index, d.state, d.digest);
        wanted = wanted || d.index == written_;
      }
    }
    done.clear();
    if (wanted) ready_.notify_one();
  }

  // Digests path `i` in its turn into `line`. Out of descriptors while the
  // threads may hold some opened ahead is no failure yet: the reading ahead
  // stops for the rest of the run, their descriptors close, and the file is
  // tried again, a few times.
  InTurnResult DigestInTurn(FileHasher& in_turn, size_t i, std::string& line) {
    InTurnResult result = in_turn.DigestInTurn(paths_.Path(i), line);
    for (int tries = 0; OutOfDescriptors(result.error) && tries < kShortageTries; ++tries) {
      if (!no_ahead_.exchange(true, std::memory_order_seq_cst)) {
        for (int n; (n = ahead_.load(std::memory_order_seq_cst)) != 0;) ahead_.wait(n);
      } else {
        std::this_thread::sleep_for(kShortageNap);
      }
      result = in_turn.DigestInTurn(paths_.Path(i), line);
    }
    return result;
  }

  // Writes the results in order; returns 0, or the errno of a failure of
  // the process (descriptors or memory exhausted, the feed's included) that
  // ends the run.
  int WriteInOrder(FileHasher& in_turn, Batch& batch, std::string& line) {
    for (size_t i = 0;;) {
      batch.Clear();
      bool digest_in_turn = false, changed = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto orphan = [&] { return live_.load() == 0 && claimed_ <= i; };
        ready_.wait(lock, [&] {
          return i < known_ ? ring_.StateOf(i) != Slot::kPending || orphan() : complete_;
        });
        if (i == known_) return feed_error_;
        if (orphan()) {
          // No thread is left to take it: the writer does.
          claimed_ = i + 1;
          ring_.StateOf(i) = Slot::kInTurn;
        }
        // The consecutive results that are ready go out in one write.
        while (i < known_ && batch.bytes.size() < kWriteBatch) {
          Slot::State& state = ring_.StateOf(i);
          if (state == Slot::kPending) break;
          if (state == Slot::kInTurn) {
            digest_in_turn = true;
            break;
          }
          if (state == Slot::kChanged) {
            // Its message goes out after the lines before it.
            changed = true;
            state = Slot::kPending;
            ++i;
            break;
          }
          if (state == Slot::kLine) batch.AppendLine(ring_.DigestOf(i), paths_.Path(i));
          state = Slot::kPending;
          ++i;
        }
        written_ = i;
        WakeForRoom();
      }
      PutWhole(out_, batch);
      if (changed) Tell(err_, paths_.Path(i - 1), {.changed = true}, failed_);
      if (digest_in_turn) {
        // Every line before it is out: now it may be opened, and waited for.
        line.clear();
        const InTurnResult result = DigestInTurn(in_turn, i, line);
        if (result.error != 0) return result.error;
        if (result.line) out_.Put(line);
        if (result.failure.Any()) Tell(err_, paths_.Path(i), result.failure, failed_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ring_.StateOf(i) = Slot::kPending;
          written_ = ++i;
          WakeForRoom();
        }
      }
    }
  }

  const HashName& hash_;
  const LaneKernel* const lanes_;  // the kernel of every thread, or none
  const RunPaths paths_;
  Disk& disk_;
  LineSink& out_;
  LineSink& err_;
  bool failed_ = false;  // the writer's: a file's failure was told
  CpuBudget budget_;
  const bool lend_;  // whether budget_ lends processors to a file's reading
  std::mutex mutex_;
  std::condition_variable ready_;  // the result the writer waits for is in, or a thread left
  Waiters room_;                   // threads waiting for the window to move on
  const size_t window_;            // results held at most: kWindow, or fewer for fewer paths
  Results ring_;
  size_t known_;          // paths the threads may claim, all of them once complete_
  bool complete_;         // no more will come
  int feed_error_ = 0;    // the feed's failure, once complete_
  bool stopped_ = false;  // the writer gave up: nothing more is claimed
  std::atomic<bool> cancel_{false};
  // Set by the writer once it ran out of descriptors: no more opens ahead.
  std::atomic<bool> no_ahead_{false};
  // Threads between their look at no_ahead_ and the close of what they opened.
  std::atomic<int> ahead_{0};
  // Threads started and not yet ended; falls under mutex_, so that the
  // writer, waiting for a result, sees the last thread leave.
  std::atomic<size_t> live_{0};
  size_t threads_ = 1;
  size_t claimed_ = 0;  // paths handed to a thread, but those given back
  // Runs of paths below claimed_ that a thread gave back, unclaimed.
  std::vector<Range> given_back_;
  size_t written_ = 0;  // paths whose line is out, or that gave none
};

// Standard output, and how long its writes have waited (a reader slower
// than the digest): time in which the run waited for no device.
class TimedSink final : public LineSink {
 public:
  explicit TimedSink(LineSink& out) : out_(out) {}
  void Put(std::string_view line) override {
    const auto start = std::chrono::steady_clock::now();
    out_.Put(line);
    writing_ += std::chrono::steady_clock::now() - start;
  }
  std::chrono::steady_clock::duration Writing() const { return writing_; }

 private:
  LineSink& out_;
  std::chrono::steady_clock::duration writing_{};
};

// Whether a run on one processor has waited for the device: since the last
// look, at least kLookEvery ago, its wall time less the time its writes
// took ran past its processor time by more than a sixteenth, and it gave up
// its processor meanwhile (a wait of its own, not a processor taken by
// another process). A reader that drains the output in large pieces, or a
// busy processor, had a warm run taken for one that waited, and its threads
// cost it the time of the hand-overs. Cheap enough to ask after every file.
class WaitWatch {
 public:
  explicit WaitWatch(const TimedSink& out) : out_(out) {}
  bool Waited() {
    const auto now = std::chrono::steady_clock::now();
    if (now - wall_ < kLookEvery) return false;
    const double cpu = ProcessorSeconds();
    const long waits = VoluntaryWaits();
    const auto writing = out_.Writing();
    const double wall = std::chrono::duration<double>(now - wall_ - (writing - writing_)).count();
    const bool waited = wall - (cpu - cpu_) > wall / 16 && waits != waits_;
    wall_ = now;
    cpu_ = cpu;
    waits_ = waits;
    writing_ = writing;
    return waited;
  }

 private:
  static constexpr auto kLookEvery = std::chrono::milliseconds(4);
  const TimedSink& out_;
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  double cpu_ = ProcessorSeconds();
  long waits_ = VoluntaryWaits();
  std::chrono::steady_clock::duration writing_ = out_.Writing();
};

// The lines of files digested one after another, held a moment so that
// lines that come together share a write, as the threads' do: whole lines,
// kWholeWrite bytes at most (a longer line alone), none held longer than
// kMaxHold after the first of them was put (80,000 files of a tree, one
// processor: 0.75x the time of a write per line).
class HeldLines final : public LineSink {
 public:
  explicit HeldLines(LineSink& out) : out_(out) {}
  void Put(std::string_view line) override {
    if (held_.size() + line.size() > kWholeWrite) PassOn();
    if (line.size() >= kWholeWrite) {
      out_.Put(line);
      return;
    }
    if (held_.empty()) since_ = std::chrono::steady_clock::now();
    held_.append(line);
    PassOnIfDue();
  }
  // "hex  path\n"
  void PutLine(const DigestBytes& digest, const std::string& path) {
    line_.clear();
    AppendResultLine(digest.bytes, digest.size, path, line_);
    Put(line_);
  }
  bool Holding() const { return !held_.empty(); }
  void PassOnIfDue() {
    if (!held_.empty() && std::chrono::steady_clock::now() - since_ >= kMaxHold) PassOn();
  }
  void PassOn() {
    if (held_.empty()) return;
    out_.Put(held_);
    held_.clear();
  }

 private:
  LineSink& out_;
  std::string held_;
  std::string line_;
  std::chrono::steady_clock::time_point since_;
};

// Digests the file at `path` in its turn, the lines held passed on first:
// an open that may wait (a pipe, a file under a lease) holds back no line
// before it. Tells a failure of the file; returns the errno of a failure of
// the process, or 0.
int DigestInItsTurn(FileHasher& hasher, const std::string& path, HeldLines& held, LineSink& err,
                    DigestOutcome& outcome) {
  held.PassOn();
  const InTurnResult result = hasher.FileHash(path, held);
  if (result.error == 0 && result.failure.Any()) {
    held.PassOn();
    Tell(err, path, result.failure, outcome.failed);
  }
  return result.error;
}

// Digests a regular file in its turn while lines are held, without waiting
// for its open (a lease held by another process), its line into `held`.
// False when it would have to wait, or failed in a way its turn tells:
// the caller then digests it in its turn, the held lines passed on first.
bool DigestWithoutWaiting(FileHasher& hasher, const std::string& path, HeldLines& held,
                          LineSink& err, DigestOutcome& outcome) {
  AheadFile file = hasher.OpenAhead(path, FileKind::kRegular, false);
  DigestBytes digest;
  switch (hasher.DigestAhead(file, digest)) {
    case AheadResult::kLine:
      held.PutLine(digest, path);
      return true;
    case AheadResult::kNoLine:
      return true;
    case AheadResult::kChanged:
      held.PassOn();
      Tell(err, path, {.changed = true}, outcome.failed);
      return true;
    case AheadResult::kInTurn:
      break;
  }
  return false;
}

// Digests `paths` on threads, in the lanes of `lanes` if any.
DigestOutcome OnThreads(const HashName& hash, const RunPaths& paths, Disk& disk, LineSink& out,
                        LineSink& err, int cpus, FileHasher& in_turn, const LaneKernel* lanes) {
  // As many may digest at once, the threads that lend a processor to
  // another's reading included; with one processor, none is lent.
  const int threads = cpus + kWaitingThreads;
  try {
    return OrderedRun(hash, paths, disk, out, err, threads, cpus > 1, lanes).Run(threads, in_turn);
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
}

// Digests `path` and those `from` gives after it one after another, on
// this thread. With `watching`, once the run has waited for the device,
// the rest go to threads, fed from `from` as it gives them.
DigestOutcome InTurn(const HashName& hash, const std::string* path, FileKind kind, PathSource& from,
                     FileHasher& hasher, Disk& disk, LineSink& out, LineSink& err, bool watching) {
  DigestOutcome outcome;
  TimedSink timed(out);
  WaitWatch watch(timed);
  HeldLines held(timed);
  // A long reading holds back no line finished before it.
  hasher.BetweenBlocks([&] { held.PassOnIfDue(); });
  const auto fail = [&](int error) {
    held.PassOn();
    return DigestOutcome{error, outcome.failed};
  };
  for (; path != nullptr; path = from.Next(kind)) {
    // A directory gives no line: one the listing told of is not opened.
    if (kind == FileKind::kDirectory) {
    } else if (kind == FileKind::kRegular && held.Holding() &&
               DigestWithoutWaiting(hasher, *path, held, err, outcome)) {
    } else {
      if (const int error = DigestInItsTurn(hasher, *path, held, err, outcome)) return fail(error);
    }
    if (watching && watch.Waited()) {
      held.PassOn();
      hasher.BetweenBlocks(nullptr);
      GrowingPaths store;
      const DigestOutcome threads =
          OnThreads(hash, RunPaths(store, from), disk, out, err, 1, hasher, nullptr);
      return {threads.error, outcome.failed || threads.failed};
    }
  }
  return fail(from.Error());
}

// Digests `path` and those `from` gives after it together in the lanes of
// `kernel`, on this thread, the lines in order. Each regular file is opened
// ahead of its turn, as the threads open them; one that may not be (not a
// regular file, an open that would wait) is digested in its turn, once
// every line before it is out, and no file after it is opened before.
// With `watching`, once the run has waited for the device, the rest go to
// threads, as in InTurn.
DigestOutcome InLanes(const HashName& hash, const LaneKernel& kernel, const std::string* path,
                      FileKind kind, PathSource& from, FileHasher& hasher, Disk& disk,
                      LineSink& out, LineSink& err, bool watching) {
  DigestOutcome outcome;
  TimedSink timed(out);
  WaitWatch watch(timed);
  HeldLines held(timed);
  const auto fail = [&](int error) {
    held.PassOn();
    return DigestOutcome{error, outcome.failed};
  };
  // The paths taken and not yet written, the one numbered `first` and the
  // `count` after it, in a ring whose entries keep their paths' memory (a
  // path's allocation each: 100,000 empty files, 1.02x the time). Enough
  // are taken ahead that a lane freed finds its next file at hand.
  struct Entry {
    std::string path;
    Slot::State state = Slot::kPending;
    DigestBytes digest;
  };
  const size_t most = 4 * kernel.lanes;
  std::vector<Entry> ring;
  size_t first = 0, count = 0;
  const auto at = [&](size_t id) -> Entry& { return ring[id % most]; };
  std::optional<LaneHasher> in_lanes;
  try {
    ring.resize(most);
    in_lanes.emplace(
        *LookupLaneFamily(hash.algorithm), kernel, disk, hasher, nullptr,
        [&](size_t id, AheadResult result, const DigestBytes& digest) {
          Entry& entry = at(id);
          entry.state = SlotOf(result);
          entry.digest = digest;
        },
        LaneHasher::ReadFor(1, kernel.lanes));
  } catch (const std::bad_alloc&) {
    // Without memory for the lanes' buffers, one file at a time needs less.
    return InTurn(hash, path, kind, from, hasher, disk, out, err, watching);
  }
  LaneHasher& lanes = *in_lanes;
  // Writes the results at the front that are in; false on a failure of
  // the process (`error`).
  int error = 0;
  bool turn_awaited = false;  // a path waits for its turn: none after it is taken
  const auto write_ready = [&] {
    for (; count > 0 && at(first).state != Slot::kPending; ++first, --count) {
      Entry& entry = at(first);
      switch (entry.state) {
        case Slot::kLine:
          held.PutLine(entry.digest, entry.path);
          break;
        case Slot::kChanged:
          held.PassOn();
          Tell(err, entry.path, {.changed = true}, outcome.failed);
          break;
        case Slot::kInTurn: {
          error = DigestInItsTurn(hasher, entry.path, held, err, outcome);
          if (error != 0) return false;
          turn_awaited = false;
          break;
        }
        case Slot::kNoLine:
        case Slot::kPending:
          break;
      }
    }
    return true;
  };
  bool to_threads = false;  // the run waited: none more is taken here
  for (;;) {
    for (; path != nullptr && !turn_awaited && !to_threads && !lanes.Full() && count < most;
         path = from.Next(kind)) {
      const size_t id = first + count++;
      Entry& entry = at(id);
      entry.path.assign(*path);
      entry.state = Slot::kPending;
      // A directory gives no line: one the listing told of is not opened.
      if (kind == FileKind::kDirectory) {
        entry.state = Slot::kNoLine;
      } else {
        AheadFile file = hasher.OpenAhead(*path, kind);
        // The lines before a large file, digested alone, go out first.
        if (LaneHasher::Large(file)) {
          lanes.Drain();
          if (!write_ready()) return fail(error);
          held.PassOn();
        }
        lanes.Add(file, id);
      }
      turn_awaited = entry.state == Slot::kInTurn;
    }
    lanes.Step();
    if (!write_ready()) return fail(error);
    held.PassOnIfDue();
    if (path == nullptr && count == 0) break;
    to_threads = to_threads || (watching && watch.Waited());
    if (to_threads && count == 0) {
      held.PassOn();
      GrowingPaths store;
      store.Push(*path, kind);
      const DigestOutcome threads =
          OnThreads(hash, RunPaths(store, from), disk, out, err, 1, hasher, &kernel);
      return {threads.error, outcome.failed || threads.failed};
    }
  }
  return fail(from.Error());
}

}  // namespace

// How the files are digested:
//
//   files   processors   way
//   one     any          in turn; its rest read on a second thread if a processor is free
//   more    more         by processors + kWaitingThreads threads, ahead of their turn,
//                        each path as the source gives it (a thread of its own
//                        takes them from the source meanwhile)
//   more    one          in turn, each path as the source gives it, while the device
//                        keeps up; once the run waits for it, the rest as with more
//                        processors
//
// Threads on one processor would cost files in memory a status query each
// and the hand-overs (100,000 empty files: 1.2x the time, 5,000 of 4 KiB
// 1.18x); once the run waits, the device works while another file is
// digested (not in memory, against one after another: 5,000 files of 4 KiB
// 0.41x the time, 2,048 of 512 KiB 0.87x, 1,024 of 1 MiB 0.95x).
size_t FilesOpenPerThread(const HashName& hash) {
  const LaneKernel* lanes = LaneKernelFor(hash);
  return std::max(kFilesOpenAhead + 1, lanes != nullptr ? lanes->lanes : 0);
}

DigestOutcome DigestFiles(const HashName& hash, PathSource& source, Disk& disk, LineSink& out,
                          LineSink& err, int cpus, LaneUse use) {
  const LaneKernel* lanes = use == LaneUse::kWhereTheyRun ? LaneKernelFor(hash) : nullptr;
  FileKind kind = FileKind::kUnknown;
  const std::string* path = source.Next(kind);
  // Nothing to digest spares the digest library's start-up.
  if (path == nullptr) return {source.Error()};
  // Started here, before any thread, and once.
  if (const int error = StartDigestLibrary(hash)) return {error};
  // A single file may still be read on a second processor while this one
  // digests.
  CpuBudget spare(cpus - 1);
  std::optional<FileHasher> hasher;
  try {
    if (cpus == 1) {
      hasher.emplace(hash, disk, nullptr);
      if (lanes != nullptr) {
        return InLanes(hash, *lanes, path, kind, source, *hasher, disk, out, err, true);
      }
      return InTurn(hash, path, kind, source, *hasher, disk, out, err, true);
    }
    // A second path decides between the threads and a single file.
    GrowingPaths store;
    store.Push(*path, kind);
    if (const std::string* second = source.Next(kind)) {
      store.Push(*second, kind);
      hasher.emplace(hash, disk, nullptr);
      return OnThreads(hash, RunPaths(store, source), disk, out, err, cpus, *hasher, lanes);
    }
    hasher.emplace(hash, disk, &spare);
    ListSource none({}, {});
    const DigestOutcome outcome =
        InTurn(hash, &store.Path(0), store.Kind(0), none, *hasher, disk, out, err, false);
    return {outcome.error != 0 ? outcome.error : source.Error(), outcome.failed};
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
}

DigestOutcome DigestFiles(const HashName& hash, const std::vector<std::string>& paths,
                          std::span<const FileKind> kinds, Disk& disk, LineSink& out, LineSink& err,
                          int cpus, LaneUse use) {
  ListSource source(paths, kinds);
  if (cpus == 1 || paths.size() < 2) return DigestFiles(hash, source, disk, out, err, cpus, use);
  if (const int error = StartDigestLibrary(hash)) return {error};
  std::optional<FileHasher> hasher;
  try {
    hasher.emplace(hash, disk, nullptr);
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
  const LaneKernel* lanes = use == LaneUse::kWhereTheyRun ? LaneKernelFor(hash) : nullptr;
  return OnThreads(hash, RunPaths(paths, kinds), disk, out, err, cpus, *hasher, lanes);
}

}  // namespace hashsum
