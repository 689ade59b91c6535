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
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "digest/cpu_budget.h"
#include "digest/file_hash.h"

namespace hashsum {

namespace {

// Results held at most: enough that a slow file does not stall the threads
// behind it for long, few enough to keep memory small.
constexpr size_t kWindow = 1024;
// A write gathers ready lines up to about this size.
constexpr size_t kWriteBatch = 64 * 1024;

// Paths one thread takes at a time, at most; fewer near the end, so that
// the threads finish together.
constexpr size_t kMaxRun = 32;
// A finished result is handed to the writer after at most this long...
constexpr auto kMaxHold = std::chrono::milliseconds(1);
// ...and before a read of this many bytes starts.
constexpr uint64_t kLongRead = 256 * 1024;

constexpr size_t kOpenAhead = kFilesOpenAhead;

// The files of a run that one thread has opened ahead of its turn, by their
// index in the list: the one being digested and up to kOpenAhead after it.
class OpenedAhead {
 public:
  // A new run starts at index `begin`; nothing is open.
  void Start(size_t begin) { opened_ = begin; }
  // Opens the files of the run up to, not including, index `end`.
  void OpenUpTo(FileHasher& hasher, const std::vector<std::string>& paths, size_t end) {
    for (; opened_ < end; ++opened_) (*this)[opened_] = hasher.OpenAhead(paths[opened_]);
  }
  AheadFile& operator[](size_t i) { return files_[i % files_.size()]; }
  // Closes whatever is open, leaving it for its turn.
  void LeaveAll(FileHasher& hasher) {
    for (AheadFile& file : files_) hasher.LeaveForItsTurn(file);
  }

 private:
  std::array<AheadFile, kOpenAhead + 1> files_;
  size_t opened_ = 0;  // the index of the next file to open
};

struct Slot {
  enum State { kPending, kLine, kNoLine, kInTurn };
  State state = kPending;
  std::string line;
};

struct Done {
  size_t index;
  Slot::State state;
  std::string line;
};

class OrderedRun {
 public:
  OrderedRun(const HashName& hash, const std::vector<std::string>& paths, Disk& disk, LineSink& out,
             int cpus)
      : hash_(hash), paths_(paths), disk_(disk), out_(out), budget_(cpus), ring_(kWindow) {}

  // Digests with up to `threads` threads, and returns 0 or the errno of a
  // failure of the process that ends the run. Everything the writer needs
  // is had before the first thread starts, and nothing leaves this function
  // while a thread runs.
  int Run(int threads) {
    threads_ = static_cast<size_t>(threads);
    std::optional<FileHasher> in_turn;
    std::string batch, line;
    std::vector<std::thread> workers;
    try {
      in_turn.emplace(hash_, disk_);
      batch.reserve(2 * kWriteBatch);
      workers.reserve(threads_);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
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
      error = WriteInOrder(*in_turn, batch, line);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
    if (error != 0) Stop();
    for (std::thread& t : workers) t.join();
    return error;
  }

 private:
  // Tells the threads to give up: no later result will be written.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      claimed_ = paths_.size();
    }
    cancel_.store(true, std::memory_order_relaxed);
    space_.notify_all();
  }

  // A thread that cannot start its work (no memory for its buffer) only
  // leaves the work to the others; when none is left, the writer takes
  // every path in its turn.
  void WorkOrFail() {
    try {
      Work();
    } catch (const std::bad_alloc&) {
      // Only before its first path: Work allocates nothing once it has
      // claimed one, so no path is lost.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.fetch_sub(1);
    }
    ready_.notify_one();
  }

  // Takes runs of consecutive paths and digests them ahead of their turn,
  // with the next few of the run already open, their reading asked of the
  // system, so that the device works on them while this thread digests.
  // Results are handed over a few at a time rather than one by one, which
  // would wake the writer (and make a write) per file; a line waits at most
  // about a millisecond, and never for a long read of a later file.
  void Work() {
    std::vector<Done> done;
    done.reserve(kMaxRun);
    OpenedAhead ahead;
    FileHasher hasher(hash_, disk_, &budget_, &cancel_);
    // A processor lent to another thread's reading comes back.
    budget_.Take();
    struct GiveBack {
      CpuBudget& budget;
      ~GiveBack() { budget.Give(); }
    } give_back{budget_};
    for (;;) {
      size_t begin, end;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock,
                    [&] { return claimed_ >= paths_.size() || claimed_ < written_ + kWindow; });
        if (claimed_ >= paths_.size()) break;
        const size_t left = paths_.size() - claimed_;
        const size_t run = std::clamp<size_t>(left / (4 * threads_), 1, kMaxRun);
        begin = claimed_;
        end = std::min({paths_.size(), begin + run, written_ + kWindow});
        claimed_ = end;
      }
      {
        // Counted in before any look at the flag, so that the writer, which
        // sets the flag before it waits for the count to fall to zero, cannot
        // miss a descriptor opened in this run; counted out once every file
        // of the run is closed.
        ahead_.fetch_add(1, std::memory_order_seq_cst);
        struct CountOut {
          OrderedRun& run;
          FileHasher& hasher;
          OpenedAhead& ahead;
          ~CountOut() {
            ahead.LeaveAll(hasher);
            if (run.ahead_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                run.no_ahead_.load(std::memory_order_seq_cst)) {
              run.ahead_.notify_all();
            }
          }
        } count_out{*this, hasher, ahead};
        ahead.Start(begin);
        auto handed = std::chrono::steady_clock::now();
        for (size_t i = begin; i < end; ++i) {
          done.push_back({i, Slot::kInTurn, {}});
          DigestAhead(hasher, ahead, i, end, done);
          const auto now = std::chrono::steady_clock::now();
          if (now - handed >= kMaxHold) {
            Hand(done);
            handed = now;
          }
        }
      }
      Hand(done);
    }
  }

  // Digests path `i` into done.back(), once the paths after it, up to `end`,
  // are open as far as the thread opens ahead; unless the writer has stopped
  // the reading ahead: then what is open is closed, left for its turn.
  void DigestAhead(FileHasher& hasher, OpenedAhead& ahead, size_t i, size_t end,
                   std::vector<Done>& done) {
    if (no_ahead_.load(std::memory_order_seq_cst)) {
      ahead.LeaveAll(hasher);
      return;
    }
    ahead.OpenUpTo(hasher, paths_, std::min(end, i + kOpenAhead + 1));
    AheadFile& file = ahead[i];
    if (done.size() > 1 && file.status.ok && file.status.size >= kLongRead) {
      // The results before a long read go out first.
      Done last = std::move(done.back());
      done.pop_back();
      Hand(done);
      done.push_back(std::move(last));
    }
    Done& d = done.back();
    const AheadResult result = hasher.DigestAhead(file, paths_[i], d.line);
    d.state = result == AheadResult::kLine     ? Slot::kLine
              : result == AheadResult::kNoLine ? Slot::kNoLine
                                               : Slot::kInTurn;
  }

  // Puts finished results in their slots; wakes the writer if it waits for one.
  void Hand(std::vector<Done>& done) {
    if (done.empty()) return;
    bool wanted = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Done& d : done) {
        Slot& slot = ring_[d.index % kWindow];
        slot.state = d.state;
        slot.line.swap(d.line);
        wanted = wanted || d.index == written_;
      }
    }
    done.clear();
    if (wanted) ready_.notify_one();
  }

  // Digests path `i` in its turn into `line`. Out of descriptors while the
  // threads may hold some opened ahead is no failure yet: the reading ahead
  // stops for the rest of the run, their descriptors close, and the file is
  // tried again.
  InTurnResult DigestInTurn(FileHasher& in_turn, size_t i, std::string& line) {
    InTurnResult result = in_turn.DigestInTurn(paths_[i], line);
    if ((result.error == EMFILE || result.error == ENFILE) &&
        !no_ahead_.load(std::memory_order_seq_cst)) {
      no_ahead_.store(true, std::memory_order_seq_cst);
      for (int n; (n = ahead_.load(std::memory_order_seq_cst)) != 0;) ahead_.wait(n);
      result = in_turn.DigestInTurn(paths_[i], line);
    }
    return result;
  }

  // Writes the results in order; returns 0, or the errno of a failure of
  // the process (descriptors or memory exhausted) that ends the run.
  int WriteInOrder(FileHasher& in_turn, std::string& batch, std::string& line) {
    size_t i = 0;
    while (i < paths_.size()) {
      batch.clear();
      bool digest_in_turn = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto orphan = [&] { return live_.load() == 0 && claimed_ <= i; };
        ready_.wait(lock, [&] { return ring_[i % kWindow].state != Slot::kPending || orphan(); });
        if (orphan()) {
          // No thread is left to take it: the writer does.
          claimed_ = i + 1;
          ring_[i % kWindow].state = Slot::kInTurn;
        }
        // Every consecutive result that is ready goes out in one write.
        while (i < paths_.size() && batch.size() < kWriteBatch) {
          Slot& slot = ring_[i % kWindow];
          if (slot.state == Slot::kPending) break;
          if (slot.state == Slot::kInTurn) {
            digest_in_turn = true;
            break;
          }
          if (slot.state == Slot::kLine) batch.append(slot.line);
          slot.state = Slot::kPending;
          ++i;
        }
        written_ = i;
      }
      space_.notify_all();
      if (!batch.empty()) out_.Put(batch);
      if (digest_in_turn) {
        // Every line before it is out: now it may be opened, and waited for.
        line.clear();
        const InTurnResult result = DigestInTurn(in_turn, i, line);
        if (result.error != 0) return result.error;
        if (result.line) out_.Put(line);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ring_[i % kWindow].state = Slot::kPending;
          written_ = ++i;
        }
        space_.notify_all();
      }
    }
    return 0;
  }

  const HashName& hash_;
  const std::vector<std::string>& paths_;
  Disk& disk_;
  LineSink& out_;
  CpuBudget budget_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the result the writer waits for is in, or a thread left
  std::condition_variable space_;  // the window moved on
  std::vector<Slot> ring_;
  std::atomic<bool> cancel_{false};
  // Set by the writer once it ran out of descriptors: no more opens ahead.
  std::atomic<bool> no_ahead_{false};
  // Threads between their look at no_ahead_ and the close of what they opened.
  std::atomic<int> ahead_{0};
  // Threads started and not yet ended; falls under mutex_, so that the
  // writer, waiting for a result, sees the last thread leave.
  std::atomic<size_t> live_{0};
  size_t threads_ = 1;
  size_t claimed_ = 0;  // paths handed to a thread
  size_t written_ = 0;  // paths whose line is out, or that gave none
};

}  // namespace

int DigestFiles(const HashName& hash, const std::vector<std::string>& paths, Disk& disk,
                LineSink& out, int cpus) {
  // Started here, before any thread, and once.
  if (const int error = StartDigestLibrary(hash)) return error;
  if (cpus > 1 && paths.size() > 1) return OrderedRun(hash, paths, disk, out, cpus).Run(cpus);
  // One after another; a single file may still be read on a second
  // processor while this one digests.
  CpuBudget spare(cpus - 1);
  std::optional<FileHasher> hasher;
  try {
    hasher.emplace(hash, disk, cpus > 1 ? &spare : nullptr);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  for (const std::string& path : paths) {
    if (const int error = hasher->FileHash(path, out)) return error;
  }
  return 0;
}

}  // namespace hashsum
