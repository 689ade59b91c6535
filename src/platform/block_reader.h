// SPDX-License-Identifier: Apache-2.0
// Reading a descriptor on a thread of its own while the caller uses what was
// read: the data go into a small ring of blocks, handed over in order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/disk.h"

namespace hashsum {

// How a reader that found the ring full waits for room. Adaptive: naps
// while it runs on another processor than the caller, else waits to be
// woken; the others are for tests.
enum class Pacing { kAdaptive, kNaps, kWoken };

class BlockReader {
 public:
  // Starts reading `fd` (which stays the caller's) at its current offset.
  // Each block is filled by as many reads as it takes (a pipe gives at most
  // 64 KiB a read), so hand-overs stay rare. Throws std::system_error when
  // no thread can be started.
  // With `waits_for_data`, the descriptor is one handed over by another
  // program, read with Disk::ReadWaiting. No more than `limit` bytes are
  // read: there the data end.
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks,
              Pacing pacing = Pacing::kAdaptive, bool waits_for_data = false,
              uint64_t limit = kNoLimit);
  // Waits for the reading thread, which stops at the end, on an error, or
  // at the next block once the caller has gone.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until the next call. Empty at the end of the data;
  // `*failed` is set when the reading stopped on an error (the bytes of the
  // block it happened in are not handed over).
  std::string_view Next(bool* failed);
  // After a failure: the errno of the read that failed.
  int Error() const { return error_; }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    long size = 0;  // bytes read; 0 at the end, -1 on an error
  };
  int error_ = 0;  // the reader's, set before the failed block is handed over

  void ReadAll();
  // The reader, with the ring full: waits until about half of it is free,
  // napping or woken (`pacing_`). False when the caller has gone.
  bool WaitForRoom(uint32_t filled);
  bool NapForRoom(uint32_t filled);
  bool WaitToBeWoken(uint32_t filled);
  // The caller, with the ring empty: sleeps until a block is filled or the
  // reader has stopped, having said so and cut short a nap of the reader's.
  void WaitForBlock();
  // Wakes the side that said it waits.
  void WakeOtherSide();
  // Either side: says so in `sleeping`, then sleeps until `until()` holds
  // or the caller has gone.
  template <typename Until>
  void Sleep(std::atomic<bool>& sleeping, Until until);

  Disk& disk_;
  const int fd_;
  const size_t block_size_;
  uint64_t left_;  // bytes the reader may still read
  std::vector<Block> ring_;
  // Two counters, each written by one side only (they may wrap: only their
  // difference counts): a block passes from the reader to the caller and
  // back without a lock or a system call while both are busy.
  std::atomic<uint32_t> filled_{0};    // blocks the reader has filled
  std::atomic<uint32_t> released_{0};  // blocks the caller is done with
  // The caller, whose pace is the pace of the whole, does not wake a reader
  // that runs on another processor: a wake-up is a system call, and one per
  // two blocks cost SHA-256 a tenth of its rate. That reader naps instead,
  // for about as long as the caller takes to free half of the ring
  // (`nap_`, learnt as it goes), and reads on once no more than `wake_at_`
  // blocks are filled and not yet released; only a caller that finds the
  // ring empty cuts the nap short, and the nap gets shorter. A reader on the
  // caller's own processor (the other one busy) would take it from the
  // caller at every nap's end, at the wrong moment (measured: cold 1 GiB
  // 0.91-1.5 s against 0.77-0.79 s): it waits to be woken, and the caller
  // wakes it once half the ring is free.
  const uint32_t wake_at_;
  std::chrono::microseconds nap_;
  const Pacing pacing_;
  const bool waits_for_data_;
  std::atomic<int> caller_processor_{-1};  // where the caller ran last
  bool reader_naps_ = false;               // under `mutex_`
  std::atomic<bool> reader_waits_{false}, caller_sleeps_{false};
  std::atomic<bool> stop_{false};  // the caller has gone
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t taken_ = 0;  // the caller's: blocks handed out...
  size_t slot_ = 0;     // ...and where the next one is
  std::thread thread_;
};

}  // namespace hashsum
