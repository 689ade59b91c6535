#include "digest/block_reader.h"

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
  for (size_t i = 0;; i = (i + 1) % ring_.size()) {
    Block& block = ring_[i];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !block.full; });
      if (stop_) return;
    }
    // The block is free: the caller does not touch it until it is full.
    const long n = disk_.Read(fd_, block.bytes.get(), block_size_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block.size = n;
      block.full = true;
    }
    changed_.notify_all();
    if (n <= 0) return;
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
