// SPDX-License-Identifier: Apache-2.0
#include "platform/block_reader.h"

#include <algorithm>

namespace hashsum {

BlockReader::BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks)
    : disk_(disk), fd_(fd), block_size_(block_size), ring_(blocks) {
  for (Block& block : ring_) block.bytes = std::make_unique_for_overwrite<char[]>(block_size);
  thread_ = std::thread([this] { ReadAll(); });
}

BlockReader::~BlockReader() {
  stop_.store(true, std::memory_order_relaxed);
  // A change of the counter the reader may sleep on wakes it; it then sees
  // the stop before it looks at the ring again.
  released_.fetch_add(1, std::memory_order_seq_cst);
  released_.notify_one();
  thread_.join();
}

void BlockReader::ReadAll() {
  const auto blocks = static_cast<uint32_t>(ring_.size());
  bool at_end = false;  // a read returned nothing: the next block is the end
  size_t slot = 0;
  for (uint32_t filled = 0;; ++filled, slot = (slot + 1) % ring_.size()) {
    for (;;) {
      const uint32_t released = released_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_relaxed)) return;
      if (filled - released < blocks) break;
      released_.wait(released, std::memory_order_acquire);
    }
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
    filled_.store(filled + 1, std::memory_order_release);
    filled_.notify_one();
    if (failed || got == 0) return;
  }
}

std::string_view BlockReader::Next(bool* failed) {
  if (taken_ != released_.load(std::memory_order_relaxed)) {
    // The block handed out last time is done with: the reader may refill it.
    released_.store(taken_, std::memory_order_release);
    // A reader that found the ring full sleeps until half of it is free, so
    // that it is woken once per half a ring, not once per block. (It reads
    // the counter before it sleeps: a release it missed cannot strand it.)
    const auto blocks = static_cast<uint32_t>(ring_.size());
    const uint32_t wake_at = blocks - std::max<uint32_t>(1, blocks / 2);
    if (filled_.load(std::memory_order_acquire) - taken_ <= wake_at) released_.notify_one();
  }
  uint32_t filled = filled_.load(std::memory_order_acquire);
  while (filled == taken_) {
    filled_.wait(filled, std::memory_order_acquire);
    filled = filled_.load(std::memory_order_acquire);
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
