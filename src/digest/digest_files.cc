#include "digest/digest_files.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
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

struct Slot {
  enum State { kPending, kLine, kNoLine, kInTurn };
  State state = kPending;
  std::string line;
};

class OrderedRun {
 public:
  OrderedRun(const HashName& hash, const std::vector<std::string>& paths, Disk& disk, LineSink& out,
             int cpus)
      : hash_(hash), paths_(paths), disk_(disk), out_(out), budget_(cpus), ring_(kWindow) {}

  void Run(int threads) {
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
    WriteInOrder();
    for (std::thread& t : workers) t.join();
  }

 private:
  void Work() {
    if (!budget_.TryTake()) return;
    FileHasher hasher(hash_, disk_, &budget_);
    std::string line;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock,
                    [&] { return claimed_ >= paths_.size() || claimed_ < written_ + kWindow; });
        if (claimed_ >= paths_.size()) break;
        i = claimed_++;
      }
      line.clear();
      const AheadResult result = hasher.DigestAhead(paths_[i], line);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = ring_[i % kWindow];
        slot.state = result == AheadResult::kLine     ? Slot::kLine
                     : result == AheadResult::kNoLine ? Slot::kNoLine
                                                      : Slot::kInTurn;
        slot.line.swap(line);
        if (i != written_) continue;
      }
      ready_.notify_one();
    }
    budget_.Give();
  }

  void WriteInOrder() {
    FileHasher in_turn(hash_, disk_);
    std::string batch;
    size_t i = 0;
    while (i < paths_.size()) {
      batch.clear();
      bool digest_in_turn = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return ring_[i % kWindow].state != Slot::kPending; });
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
        if (in_turn.DigestInTurn(paths_[i], batch)) out_.Put(batch);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ring_[i % kWindow].state = Slot::kPending;
          written_ = ++i;
        }
        space_.notify_all();
      }
    }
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
  size_t claimed_ = 0;  // paths handed to a thread
  size_t written_ = 0;  // paths whose line is out, or that gave none
};

}  // namespace

void DigestFiles(const HashName& hash, const std::vector<std::string>& paths, Disk& disk,
                 LineSink& out, int cpus) {
  if (cpus <= 1 || paths.size() == 1) {
    // Nothing to overlap between files; a single file may still be read on a
    // second processor while this one digests.
    CpuBudget spare(cpus - 1);
    FileHasher hasher(hash, disk, cpus > 1 ? &spare : nullptr);
    for (const std::string& path : paths) hasher.FileHash(path, out);
    return;
  }
  OrderedRun(hash, paths, disk, out, cpus).Run(cpus);
}

}  // namespace hashsum
