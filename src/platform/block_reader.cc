// SPDX-License-Identifier: Apache-2.0
#include "platform/block_reader.h"

namespace hashsum {

BlockReader::BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks)
    : disk_(disk), fd_(fd), block_size_(block_size), ring_(blocks) {
  for (Block& block : ring_) block.bytes = std::make_unique_for_overwrite<char[]>(block_size);
  thread_ = std::thread([this] { ReadAll(); });
}

BlockReader::~BlockReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockReader::ReadAll() {
  bool at_end = false;  // a read returned nothing: the next block is the end
  for (size_t i = 0;; i = (i + 1) % ring_.size()) {
    Block& block = ring_[i];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !block.full; });
      if (stop_) return;
    }
    // The block is free: the caller does not touch it until it is full.
    size_t filled = 0;
    bool failed = false;
    while (!at_end && filled < block_size_) {
      const long n = disk_.Read(fd_, block.bytes.get() + filled, block_size_ - filled);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) at_end = true;
      filled += static_cast<size_t>(n);
    }
    // Data read before the end go out first; the end comes as an empty block.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block.size = failed ? -1 : static_cast<long>(filled);
      block.full = true;
    }
    changed_.notify_all();
    if (failed || filled == 0) return;
  }
}

std::string_view BlockReader::Next(bool* failed) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (handed_) {
    // The block handed out last time is done with: the reader may refill it.
    ring_[(next_ + ring_.size() - 1) % ring_.size()].full = false;
    handed_ = false;
    changed_.notify_all();
  }
  Block& block = ring_[next_];
  changed_.wait(lock, [&] { return block.full; });
  if (block.size <= 0) {
    *failed = block.size < 0;
    return {};  // stays full: the reader has stopped, and so does every later call
  }
  next_ = (next_ + 1) % ring_.size();
  handed_ = true;
  return {block.bytes.get(), static_cast<size_t>(block.size)};
}

}  // namespace hashsum
