// SPDX-License-Identifier: Apache-2.0
// Reading past the system's cache, straight from the device.
#pragma once

#include <cstdint>

#include "digest/byte_source.h"
#include "platform/direct_reads.h"
#include "platform/disk.h"

namespace hashsum {

// The bytes that `reads`, started on `fd` at `at`, hands out. Once its
// stretch is read, or its bytes give out (a failed request, a file
// shortened meanwhile), the reading is stopped and the descriptor's offset
// put where the bytes handed out end: reading on from there finds the end,
// the bytes a file grew by, or what became of the ones given up on. Never
// the end itself; -1 only where the descriptor cannot be read on.
class DeviceReads final : public ByteSource {
 public:
  DeviceReads(Disk& disk, int fd, DirectReads& reads, uint64_t at)
      : disk_(disk), fd_(fd), reads_(reads), at_(at) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return false; }
  int Error() const override { return error_; }

 private:
  Disk& disk_;
  const int fd_;
  DirectReads& reads_;
  uint64_t at_;
  bool stopped_ = false;
  int error_ = 0;
};

}  // namespace hashsum
