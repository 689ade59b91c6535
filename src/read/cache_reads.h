// SPDX-License-Identifier: Apache-2.0
// Reading through the system's cache on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/disk.h"
#include "read/byte_source.h"

namespace hashsum {

// Reads `fd` from its offset, which is `at`, into the caller's `buffer`,
// until the end of the data or until the bytes reach `to` (a regular file's
// reading stops at its size: no read is made only to find the end). The
// first read asks for at most `first` bytes.
class CacheReads final : public ByteSource {
 public:
  static constexpr uint64_t kToEnd = ~uint64_t{0};

  CacheReads(Disk& disk, int fd, char* buffer, size_t capacity, uint64_t at, uint64_t to,
             size_t first = ~size_t{0})
      : disk_(disk), fd_(fd), buffer_(buffer), capacity_(capacity), at_(at), to_(to), ask_(first) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return end_; }
  int Error() const override { return error_; }

 private:
  Disk& disk_;
  const int fd_;
  char* const buffer_;
  const size_t capacity_;
  uint64_t at_;
  const uint64_t to_;
  size_t ask_;  // at most, in the next read
  bool end_ = false;
  int error_ = 0;
};

}  // namespace hashsum
