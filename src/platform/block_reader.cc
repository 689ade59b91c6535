// SPDX-License-Identifier: Apache-2.0
#include "platform/block_reader.h"

#include <algorithm>

namespace hashsum {

BlockReader::BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks)
    : disk_(disk),
      fd_(fd),
      block_size_(block_size),
      ring_(blocks),
      wake_at_(static_cast<uint32_t>(blocks - std::max<size_t>(1, blocks / 2))) {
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

template <typename Until>
void BlockReader::Sleep(std::atomic<bool>& sleeping, Until until) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Said before the condition is looked at again: the other side either
  // sees it and wakes this one, or made its change before, and the look
  // sees that.
  sleeping.store(true, std::memory_order_seq_cst);
  changed_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || until(); });
  sleeping.store(false, std::memory_order_relaxed);
}

void BlockReader::Wake(const std::atomic<bool>& sleeping) {
  if (!sleeping.load(std::memory_order_seq_cst)) return;
  // Through the lock: the sleeper is either not yet looking again or
  // already waiting. Both are woken: there are never more than two.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

void BlockReader::ReadAll() {
  const auto blocks = static_cast<uint32_t>(ring_.size());
  bool at_end = false;  // a read returned nothing: the next block is the end
  size_t slot = 0;
  for (uint32_t filled = 0;; ++filled, slot = (slot + 1) % ring_.size()) {
    if (filled - released_.load(std::memory_order_seq_cst) == blocks) {
      // The ring is full: sleep until half of it is free, so that the
      // reader is woken once per half a ring, not once per block.
      Sleep(reader_sleeps_,
            [&] { return filled - released_.load(std::memory_order_seq_cst) <= wake_at_; });
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    // The block is free: the caller does not touch it until it is filled.
    Block& block = ring_[slot];
    size_t got = 0;
    bool failed = false;
    while (!at_end && got < block_size_) {
      const long n = disk_.Read(fd_, block.bytes.get() + got, block_size_ - got);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) at_end = true;
      got += static_cast<size_t>(n);
    }
    // Data read before the end go out first; the end comes as an empty block.
    block.size = failed ? -1 : static_cast<long>(got);
    filled_.store(filled + 1, std::memory_order_seq_cst);
    Wake(caller_sleeps_);
    if (failed || got == 0) return;
  }
}

std::string_view BlockReader::Next(bool* failed) {
  if (taken_ != released_.load(std::memory_order_relaxed)) {
    // The block handed out last time is done with: the reader may refill it.
    released_.store(taken_, std::memory_order_seq_cst);
    if (filled_.load(std::memory_order_seq_cst) - taken_ <= wake_at_) Wake(reader_sleeps_);
  }
  if (filled_.load(std::memory_order_seq_cst) == taken_) {
    Sleep(caller_sleeps_, [&] { return filled_.load(std::memory_order_seq_cst) != taken_; });
  }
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
