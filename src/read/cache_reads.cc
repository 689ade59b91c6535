// SPDX-License-Identifier: Apache-2.0
#include "read/cache_reads.h"

#include <algorithm>
#include <cerrno>

namespace hashsum {

long CacheReads::Next(const char** bytes) {
  // Stopping at `to_` leaves `end_` false, so AtEnd() tells it from the end of the data.
  if (end_ || at_ >= to_) return 0;
  const size_t asked =
      static_cast<size_t>(std::min<uint64_t>(std::min(ask_, capacity_), to_ - at_));
  // Only the first read is held to `first`; later ones may fill the buffer.
  ask_ = capacity_;
  const long n = disk_.Read(fd_, buffer_, asked);
  if (n < 0) {
    error_ = errno;
    return -1;
  }
  if (n == 0) {
    end_ = true;
    return 0;
  }
  at_ += static_cast<uint64_t>(n);
  *bytes = buffer_;
  return n;
}

}  // namespace hashsum
