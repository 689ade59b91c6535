// SPDX-License-Identifier: Apache-2.0
// Reading a descriptor on a thread of its own while the caller uses what was
// read: the data go into a small ring of large blocks, handed over in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "read/read_buffer.h"

namespace hashsum {

// Blocks are large (half a mebibyte or more), so that a hand-over, under one lock, is
// rare next to the reads and the digest that fill and empty it: neither
// side spins or naps, and a side that finds nothing to do sleeps until the
// other has something for it.
class BlockReader {
 public:
  static constexpr uint64_t kNoLimit = ~uint64_t{0};

  // Starts reading `fd` (which stays the caller's) at its current offset.
  // Each block is filled by as many reads as it takes (a pipe gives at most
  // 64 KiB a read). With `waits_for_data`, the descriptor is one handed
  // over by another program, read with Disk::ReadWaiting. No more than
  // `limit` bytes are read: there the data end. Throws std::system_error
  // when no thread can be started, std::bad_alloc when the blocks cannot be
  // had.
  BlockReader(Disk& disk, int fd, size_t block_size, size_t blocks, bool waits_for_data = false,
              uint64_t limit = kNoLimit);
  // Waits for the reading thread, which stops at the end, on an error, or
  // before its next block once the caller has gone.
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
    ReadBuffer bytes;
    long size = 0;  // bytes read; 0 at the end, -1 on an error
  };

  void ReadAll();

  Disk& disk_;
  const int fd_;
  const size_t block_size_;
  const bool waits_for_data_;
  uint64_t left_;  // the reader's: bytes it may still read
  std::vector<Block> ring_;
  std::mutex mutex_;
  std::condition_variable filled_;  // the reader filled a block, or stopped
  std::condition_variable freed_;   // the caller is done with a block, or gone
  // Under mutex_; they only grow (their difference counts).
  size_t filled_count_ = 0;    // blocks the reader has filled
  size_t released_count_ = 0;  // blocks the caller is done with
  bool gone_ = false;          // the caller has gone
  int error_ = 0;              // set before the failed block is handed over
  size_t taken_ = 0;           // the caller's: blocks handed out
  std::thread thread_;
};

}  // namespace hashsum
