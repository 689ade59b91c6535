// SPDX-License-Identifier: Apache-2.0
#include "read/read_buffer.h"

namespace hashsum {

ReadBuffer NewReadBuffer(size_t size) {
  // Memory from aligned new[] must go back through aligned delete[], as FreeReadBuffer does.
  return ReadBuffer(static_cast<char*>(::operator new[](size, std::align_val_t{kReadAlignment})));
}

}  // namespace hashsum
