// SPDX-License-Identifier: Apache-2.0
#include "digest/held_still.h"

#include <algorithm>

namespace hashsum {

namespace {
constexpr int64_t kSecond = 1000000000;
}  // namespace

int64_t BlindSpan(int64_t modified, const TimeStamps& stamps) {
  if (modified % kSecond == 0) return std::max(stamps.grain, kSecond) + stamps.lag;
  return stamps.grain == 0 ? 0 : stamps.grain + stamps.lag;
}

bool MayHideAChange(int64_t modified, int64_t span, int64_t from, int64_t to) {
  return span > 0 && to >= modified && from - modified < span;
}

bool HeldStill(const PathStatus& before, const PathStatus& after, uint64_t bytes) {
  return before.device == after.device && before.inode == after.inode &&
         before.size == after.size && before.modified == after.modified &&
         (before.size == 0 || bytes == before.size);
}

}  // namespace hashsum
