// SPDX-License-Identifier: Apache-2.0
#include "digest/device_reads.h"

#include <cerrno>

namespace hashsum {

// Counts the bytes handed out in at_, so that plain reads can resume there after end or failure
// alike.
long DeviceReads::Next(const char** bytes) {
  if (stopped_) return 0;
  const long n = reads_.Next(bytes);
  if (n > 0) {
    at_ += static_cast<uint64_t>(n);
    return n;
  }
  stopped_ = true;
  // Seek is tried only once Stop has succeeded.
  if (reads_.Stop() && disk_.Seek(fd_, at_)) return 0;
  error_ = errno;
  return -1;
}

}  // namespace hashsum
