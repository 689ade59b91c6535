// SPDX-License-Identifier: Apache-2.0
// One way of reading a file's bytes, behind one small interface: whoever
// digests them takes spans in order and knows nothing of how they were read.
#pragma once

namespace hashsum {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The next bytes, in order, in `*bytes` (valid until the next call): a
  // count above 0; 0 once this source has no more; -1 where the file cannot
  // be read on (a read failed), and nothing more is handed out.
  virtual long Next(const char** bytes) = 0;
  // After a 0: true where that was the end of the file's data; false where
  // the source only stopped (its stretch done, or bytes it gave up on), the
  // descriptor's offset then standing where the bytes handed out end, for
  // reading on.
  virtual bool AtEnd() const = 0;
  // After a -1: the errno of what failed.
  virtual int Error() const = 0;
};

}  // namespace hashsum
