// SPDX-License-Identifier: Apache-2.0
#include "read/status_watch.h"

namespace hashsum {

long StatusWatch::Next(const char** bytes) {
  if (moved_) return 0;
  const long n = source_.Next(bytes);
  if (n > 0) {
    // A failed query stops it as well: the status after the reading tells.
    const PathStatus now = disk_.FStat(fd_);
    moved_ = !now.ok || now.size != before_.size || now.modified != before_.modified;
  }
  return n;
}

}  // namespace hashsum
