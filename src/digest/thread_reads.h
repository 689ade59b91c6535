// SPDX-License-Identifier: Apache-2.0
// Reading on a thread of its own while the caller digests what was read.
#pragma once

#include <cstddef>
#include <cstdint>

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

  // Reads no more than `limit` bytes: there the data end.
  ThreadReads(Disk& disk, int fd, uint64_t limit)
      : reader_(disk, fd, kBlock, kBlocks, Pacing::kAdaptive, false, limit) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return end_; }
  int Error() const override { return reader_.Error(); }

 private:
  BlockReader reader_;
  bool end_ = false;
};

}  // namespace hashsum
