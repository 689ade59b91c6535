// SPDX-License-Identifier: Apache-2.0
// How much of a stretch of a file the system holds in its page cache.
#pragma once

namespace hashsum {

enum class Residency {
  kUnknown,  // the system does not tell
  kNone,
  kSome,
  kAll,
};

}  // namespace hashsum
