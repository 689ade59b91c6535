// SPDX-License-Identifier: Apache-2.0
// Reading a descriptor on a thread of its own while the caller uses what was
// read: the data go into a small ring of blocks, handed over in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/disk.h"

namespace hashsum {

class BlockReader {
 public:
  // Starts reading `fd` (which stays the caller's) at its current offset.
  // Each block is filled by as many reads as it takes (a pipe gives at most
  // 64 KiB a read), so hand-overs stay rare. Throws std::system_error when
  // no thread can be started.
  BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks);
  // Waits for the reading thread, which stops at the end, on an error, or
  // at the next block once the caller has gone.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until the next call. Empty at the end of the data;
  // `*failed` is set when the reading stopped on an error (the bytes of the
  // block it happened in are not handed over).
  std::string_view Next(bool* failed);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    long size = 0;  // bytes read; 0 at the end, -1 on an error
    bool full = false;
  };

  void ReadAll();

  Disk& disk_;
  const int fd_;
  const size_t block_size_;
  std::vector<Block> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;      // the ring index the caller takes next
  bool handed_ = false;  // the caller holds ring_[next_ - 1]
  bool stop_ = false;    // the caller has gone
  std::thread thread_;
};

}  // namespace hashsum
