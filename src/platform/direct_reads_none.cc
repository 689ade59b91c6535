// SPDX-License-Identifier: Apache-2.0
// Systems without reads past the page cache here: every file is read
// through it.
#include "platform/direct_reads.h"

namespace hashsum {

std::vector<std::unique_ptr<DirectReads>> NewSystemDirectReads(std::span<const ReaderShape>) {
  return {};
}

}  // namespace hashsum
