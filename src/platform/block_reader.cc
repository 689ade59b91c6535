// SPDX-License-Identifier: Apache-2.0
#include "platform/block_reader.h"

#include <algorithm>
#include <cerrno>

#include "platform/system.h"

namespace hashsum {

namespace {

// Bounds of the reader's nap: short enough that a fast caller on a fast
// machine finds blocks waiting, long enough that a slow one (SHA3-512 on a
// busy machine frees 128 KiB in a millisecond or more) costs few wake-ups.
constexpr std::chrono::microseconds kShortestNap{10};
constexpr std::chrono::microseconds kFirstNap{50};
constexpr std::chrono::microseconds kLongestNap{20000};

}  // namespace

BlockReader::BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks, Pacing pacing,
                         bool waits_for_data, uint64_t limit)
    : disk_(disk),
      fd_(fd),
      block_size_(block_size),
      left_(limit),
      ring_(blocks),
      wake_at_(static_cast<uint32_t>(blocks - std::max<size_t>(1, blocks / 2))),
      nap_(kFirstNap),
      pacing_(pacing),
      waits_for_data_(waits_for_data) {
  for (Block& block : ring_) block.bytes = std::make_unique_for_overwrite<char[]>(block_size);
  thread_ = std::thread([this] { ReadAll(); });
}

BlockReader::~BlockReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
  thread_.join();
}

bool BlockReader::WaitForRoom(uint32_t filled) {
  bool nap = pacing_ == Pacing::kNaps;
  if (pacing_ == Pacing::kAdaptive) {
    const int here = CurrentProcessor();
    nap = here >= 0 && here != caller_processor_.load(std::memory_order_relaxed);
  }
  return nap ? NapForRoom(filled) : WaitToBeWoken(filled);
}

template <typename Until>
void BlockReader::Sleep(std::atomic<bool>& sleeping, Until until) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Said before the ring is looked at again: the other side either sees it
  // and wakes this one, or made its change before, and the look sees that.
  sleeping.store(true, std::memory_order_seq_cst);
  // A caller about to sleep cuts short a nap of the reader's.
  if (reader_naps_) changed_.notify_all();
  changed_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || until(); });
  sleeping.store(false, std::memory_order_relaxed);
}

bool BlockReader::WaitToBeWoken(uint32_t filled) {
  Sleep(reader_waits_,
        [&] { return filled - released_.load(std::memory_order_seq_cst) <= wake_at_; });
  return !stop_.load(std::memory_order_relaxed);
}

bool BlockReader::NapForRoom(uint32_t filled) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      reader_naps_ = true;
      // Cut short only by a caller that has used up every block.
      changed_.wait_for(lock, nap_, [&] {
        return stop_.load(std::memory_order_relaxed) ||
               filled == released_.load(std::memory_order_seq_cst);
      });
      reader_naps_ = false;
    }
    if (stop_.load(std::memory_order_relaxed)) return false;
    const uint32_t used = filled - released_.load(std::memory_order_seq_cst);
    if (used == 0) {
      // Overslept: the caller ran dry, or was about to.
      nap_ = std::max(kShortestNap, nap_ / 2);
      return true;
    }
    if (used <= wake_at_) return true;
    // Woke too early: the caller is slower than thought.
    nap_ = std::min(kLongestNap, nap_ + nap_ / 4 + kShortestNap);
  }
}

void BlockReader::WakeOtherSide() {
  // Through the lock: the other side is either not yet looking again or
  // already waiting.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

void BlockReader::WaitForBlock() {
  Sleep(caller_sleeps_, [&] { return filled_.load(std::memory_order_seq_cst) != taken_; });
}

void BlockReader::ReadAll() {
  const auto blocks = static_cast<uint32_t>(ring_.size());
  bool at_end = false;  // a read returned nothing: the next block is the end
  size_t slot = 0;
  for (uint32_t filled = 0;; ++filled, slot = (slot + 1) % ring_.size()) {
    if (filled - released_.load(std::memory_order_seq_cst) == blocks && !WaitForRoom(filled)) {
      return;
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    // The block is free: the caller does not touch it until it is filled.
    Block& block = ring_[slot];
    size_t got = 0;
    bool failed = false;
    while (!at_end && got < block_size_) {
      char* into = block.bytes.get() + got;
      const auto want = static_cast<size_t>(std::min<uint64_t>(block_size_ - got, left_));
      const long n = want == 0         ? 0
                     : waits_for_data_ ? disk_.ReadWaiting(fd_, into, want)
                                       : disk_.Read(fd_, into, want);
      if (n < 0) {
        error_ = errno;
        failed = true;
        break;
      }
      if (n == 0) at_end = true;
      got += static_cast<size_t>(n);
      left_ -= static_cast<uint64_t>(n);
    }
    // Data read before the end go out first; the end comes as an empty block.
    block.size = failed ? -1 : static_cast<long>(got);
    filled_.store(filled + 1, std::memory_order_seq_cst);
    if (caller_sleeps_.load(std::memory_order_seq_cst)) WakeOtherSide();
    if (failed || got == 0) return;
  }
}

std::string_view BlockReader::Next(bool* failed) {
  // The block handed out last time is done with: the reader may refill it.
  released_.store(taken_, std::memory_order_seq_cst);
  if (reader_waits_.load(std::memory_order_seq_cst) &&
      filled_.load(std::memory_order_seq_cst) - taken_ <= wake_at_) {
    WakeOtherSide();
  }
  if (pacing_ == Pacing::kAdaptive) {
    caller_processor_.store(CurrentProcessor(), std::memory_order_relaxed);
  }
  if (filled_.load(std::memory_order_seq_cst) == taken_) WaitForBlock();
  const Block& block = ring_[slot_];
  if (block.size <= 0) {
    *failed = block.size < 0;
    return {};  // not taken: the reader has stopped, and every later call ends here too
  }
  ++taken_;
  slot_ = (slot_ + 1) % ring_.size();
  return {block.bytes.get(), static_cast<size_t>(block.size)};
}

}  // namespace hashsum
