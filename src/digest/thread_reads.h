// SPDX-License-Identifier: Apache-2.0
// Reading on a thread of its own while the caller digests what was read.
#pragma once

#include <cstddef>

#include "digest/byte_source.h"
#include "platform/block_reader.h"

namespace hashsum {

// Reads `fd` from its offset to the end of the data on a second thread,
// into a small ring of blocks (platform/block_reader.h). Throws
// std::system_error when no thread can be started, std::bad_alloc when its
// blocks cannot be had: nothing was read then.
class ThreadReads final : public ByteSource {
 public:
  // Reads of this size into a ring of this many reach the in-memory digest
  // rate with the copy on the other processor (bench/).
  static constexpr size_t kBlock = 128 * 1024;
  static constexpr size_t kBlocks = 4;

  ThreadReads(Disk& disk, int fd) : reader_(disk, fd, kBlock, kBlocks) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return end_; }

 private:
  BlockReader reader_;
  bool end_ = false;
};

}  // namespace hashsum
