// SPDX-License-Identifier: Apache-2.0
// Reading on a thread of its own while the caller digests what was read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/block_reader.h"
#include "read/byte_source.h"

namespace hashsum {

// Reads `fd` from its offset to the end of the data on a second thread,
// into a small ring of blocks (read/block_reader.h). Throws
// std::system_error when no thread can be started, std::bad_alloc when its
// blocks cannot be had: nothing was read then.
class ThreadReads final : public ByteSource {
 public:
  // Blocks of this size, this many, reach the in-memory digest rate with the
  // copy on the other processor, and a hand-over is rare. A warm 1 GiB
  // file, two processors, against blocks of 1 MiB: 1.01x the wall and 1.02x
  // the processor time (256 KiB: 1.04x and 1.08x); the ring is what each
  // thread lent a processor holds, and 160 files of 8 MiB on fifteen
  // processors peaked at 12-25 MiB with 1 MiB blocks, 9-15 MiB with these.
  static constexpr size_t kBlock = 512 * 1024;
  static constexpr size_t kBlocks = 4;

  // Reads no more than `limit` bytes: there the data end.
  ThreadReads(Disk& disk, int fd, uint64_t limit)
      : reader_(disk, fd, kBlock, kBlocks, false, limit) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return end_; }
  int Error() const override { return reader_.Error(); }

 private:
  BlockReader reader_;
  bool end_ = false;
};

}  // namespace hashsum
