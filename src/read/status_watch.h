// SPDX-License-Identifier: Apache-2.0
// Reading a file whose size bounds nothing, no further than it holds still.
#pragma once

#include "platform/disk.h"
#include "read/byte_source.h"

namespace hashsum {

// Hands on the spans `source` reads of the open file `fd`, querying the
// file's status after each, and stops once its size or modification time is
// no longer that of `before`: as a source whose stretch is done (no more,
// but not at the end). A regular file that shows 0 bytes is read to its
// end (a kernel's files show 0 and hold text), so a file that starts to
// grow from empty would otherwise be read as long as it grows.
class StatusWatch final : public ByteSource {
 public:
  StatusWatch(ByteSource& source, Disk& disk, int fd, const PathStatus& before)
      : source_(source), disk_(disk), fd_(fd), before_(before) {}

  long Next(const char** bytes) override;
  bool AtEnd() const override { return !moved_ && source_.AtEnd(); }
  int Error() const override { return source_.Error(); }

 private:
  ByteSource& source_;
  Disk& disk_;
  const int fd_;
  const PathStatus before_;
  bool moved_ = false;
};

}  // namespace hashsum
