// SPDX-License-Identifier: Apache-2.0
#include "read/block_reader.h"

#include <algorithm>
#include <cerrno>

namespace hashsum {

BlockReader::BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks, bool waits_for_data,
                         uint64_t limit)
    : disk_(disk),
      fd_(fd),
      block_size_(block_size),
      waits_for_data_(waits_for_data),
      left_(limit),
      ring_(blocks) {
  for (Block& block : ring_) block.bytes = NewReadBuffer(block_size);
  thread_ = std::thread([this] { ReadAll(); });
}

BlockReader::~BlockReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
  }
  freed_.notify_one();
  thread_.join();
}

void BlockReader::ReadAll() {
  bool at_end = false;  // a read returned nothing: the next block is the end
  for (size_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [&] { return gone_ || n - released_count_ < ring_.size(); });
      if (gone_) return;
    }
    // The block is free: the caller does not touch it until it is filled.
    Block& block = ring_[n % ring_.size()];
    size_t got = 0;
    bool failed = false;
    int error = 0;
    while (!at_end && got < block_size_) {
      char* into = block.bytes.get() + got;
      const auto want = static_cast<size_t>(std::min<uint64_t>(block_size_ - got, left_));
      const long read = want == 0         ? 0
                        : waits_for_data_ ? disk_.ReadWaiting(fd_, into, want)
                                          : disk_.Read(fd_, into, want);
      if (read < 0) {
        error = errno;
        failed = true;
        break;
      }
      if (read == 0) at_end = true;
      got += static_cast<size_t>(read);
      left_ -= static_cast<uint64_t>(read);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Data read before the end go out first; the end comes as an empty block.
      block.size = failed ? -1 : static_cast<long>(got);
      error_ = error;
      filled_count_ = n + 1;
    }
    filled_.notify_one();
    if (failed || got == 0) return;
  }
}

std::string_view BlockReader::Next(bool* failed) {
  const Block* block;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The block handed out last time is done with: the reader may refill it.
    released_count_ = taken_;
    freed_.notify_one();
    filled_.wait(lock, [&] { return filled_count_ > taken_; });
    block = &ring_[taken_ % ring_.size()];
    if (block->size <= 0) {
      *failed = block->size < 0;
      return {};  // not taken: the reader has stopped, and every later call ends here too
    }
  }
  ++taken_;
  return {block->bytes.get(), static_cast<size_t>(block->size)};
}

}  // namespace hashsum
