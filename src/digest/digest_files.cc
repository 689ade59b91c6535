// SPDX-License-Identifier: Apache-2.0
#include "digest/digest_files.h"

#include <algorithm>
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

  // Digests with up to `threads` threads; nothing when not even one could be
  // started (then nothing was digested).
  std::optional<int> Run(int threads) {
    threads_ = static_cast<size_t>(threads);
    std::vector<std::thread> workers;
    try {
      for (int i = 0; i < threads; ++i) workers.emplace_back([this] { WorkOrFail(); });
    } catch (const std::system_error&) {
      // Fewer threads do the same work, only slower.
      if (workers.empty()) return std::nullopt;
    }
    const int error = WriteInOrder();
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

  void WorkOrFail() {
    try {
      Work();
    } catch (const std::bad_alloc&) {
      // Out of memory is no property of a file: the writer ends the run.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = ENOMEM;
      }
      ready_.notify_one();
    }
  }

  // Takes runs of consecutive paths and digests them ahead of their turn.
  // Results are handed over a few at a time rather than one by one, which
  // would wake the writer (and make a write) per file; a line waits at most
  // about a millisecond, and never for a long read of a later file.
  void Work() {
    if (!budget_.TryTake()) return;
    struct GiveBack {
      CpuBudget& budget;
      ~GiveBack() { budget.Give(); }
    } give_back{budget_};
    FileHasher hasher(hash_, disk_, &budget_, &cancel_);
    std::vector<Done> done;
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
      auto handed = std::chrono::steady_clock::now();
      for (size_t i = begin; i < end; ++i) {
        const PathStatus seen = hasher.QueryAhead(paths_[i]);
        if (!done.empty() && seen.ok && seen.size >= kLongRead) Hand(done);
        done.push_back({i, Slot::kPending, {}});
        const AheadResult result = hasher.DigestAhead(paths_[i], seen, done.back().line);
        done.back().state = result == AheadResult::kLine     ? Slot::kLine
                            : result == AheadResult::kNoLine ? Slot::kNoLine
                                                             : Slot::kInTurn;
        const auto now = std::chrono::steady_clock::now();
        if (now - handed >= kMaxHold) {
          Hand(done);
          handed = now;
        }
      }
      Hand(done);
    }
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

  // Writes the results in order; returns 0, or the errno of a failure of
  // the process (descriptors or memory exhausted) that ends the run.
  int WriteInOrder() {
    FileHasher in_turn(hash_, disk_);
    std::string batch;
    size_t i = 0;
    while (i < paths_.size()) {
      batch.clear();
      bool digest_in_turn = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock,
                    [&] { return failure_ != 0 || ring_[i % kWindow].state != Slot::kPending; });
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
        batch.clear();
        const InTurnResult result = in_turn.DigestInTurn(paths_[i], batch);
        if (result.error != 0) return result.error;
        if (result.line) out_.Put(batch);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ring_[i % kWindow].state = Slot::kPending;
          written_ = ++i;
        }
        space_.notify_all();
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ != 0 && ring_[i % kWindow].state == Slot::kPending) return failure_;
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
  std::condition_variable ready_;  // the result the writer waits for is in
  std::condition_variable space_;  // the window moved on
  std::vector<Slot> ring_;
  std::atomic<bool> cancel_{false};
  int failure_ = 0;  // a thread ran out of memory
  size_t threads_ = 1;
  size_t claimed_ = 0;  // paths handed to a thread
  size_t written_ = 0;  // paths whose line is out, or that gave none
};

}  // namespace

int DigestFiles(const HashName& hash, const std::vector<std::string>& paths, Disk& disk,
                LineSink& out, int cpus) {
  if (cpus > 1 && paths.size() > 1) {
    if (const std::optional<int> error = OrderedRun(hash, paths, disk, out, cpus).Run(cpus)) {
      return *error;
    }
  }
  // One after another; a single file may still be read on a second
  // processor while this one digests.
  CpuBudget spare(cpus - 1);
  FileHasher hasher(hash, disk, cpus > 1 ? &spare : nullptr);
  for (const std::string& path : paths) {
    if (const int error = hasher.FileHash(path, out)) return error;
  }
  return 0;
}

}  // namespace hashsum
