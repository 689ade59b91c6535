// SPDX-License-Identifier: Apache-2.0
#include "read/thread_reads.h"

namespace hashsum {

long ThreadReads::Next(const char** bytes) {
  if (end_) return 0;
  bool failed = false;
  const std::string_view block = reader_.Next(&failed);
  if (block.empty()) {
    // An empty block is either the end or a failure; only the end sets `end_`, so AtEnd() stays
    // false after an error.
    end_ = !failed;
    return failed ? -1 : 0;
  }
  *bytes = block.data();
  return static_cast<long>(block.size());
}

}  // namespace hashsum
