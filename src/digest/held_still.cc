// SPDX-License-Identifier: Apache-2.0
#include "digest/held_still.h"

#include <algorithm>

namespace hashsum {

namespace {
constexpr int64_t kSecond = 1000000000;
}  // namespace

int64_t BlindSpan(int64_t modified, const StatusFacts& facts) {
  if (modified % kSecond == 0) return std::max(facts.grain, kSecond) + facts.lag;
  return facts.grain == 0 ? 0 : facts.grain + facts.lag;
}

bool MayHideAChange(int64_t modified, int64_t span, int64_t from, int64_t to) {
  // `from` and `to` are the clock's, near the present: nothing overflows,
  // whatever time the file was set to.
  return span > 0 && to >= modified && from - span < modified;
}

bool SizeBounds(const PathStatus& status, const StatusFacts& facts) {
  switch (facts.sizes) {
    case StatusFacts::Sizes::kExact:
      return true;
    case StatusFacts::Sizes::kWhereShown:
      return status.size > 0;
    case StatusFacts::Sizes::kNothing:
      break;
  }
  return false;
}

bool HeldStill(const PathStatus& before, const PathStatus& after, uint64_t bytes, bool bounded) {
  return before.device == after.device && before.inode == after.inode &&
         before.size == after.size && before.modified == after.modified &&
         (!bounded || bytes == before.size);
}

}  // namespace hashsum
