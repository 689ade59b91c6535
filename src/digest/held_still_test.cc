// SPDX-License-Identifier: Apache-2.0
#include "digest/held_still.h"

#include <gtest/gtest.h>

namespace hashsum {
namespace {

constexpr int64_t kMs = 1000000, kSecond = 1000 * kMs;

TEST(BlindSpan, WholeSecondsAreASecondAtLeastWhateverTheSystemSays) {
  struct Case {
    int64_t modified;
    StatusFacts stamps;
    int64_t span;
  } cases[] = {
      {5 * kSecond + 1, {0, 4 * kMs}, 0},  // fine after a query: nothing hides
      {5 * kSecond, {0, 4 * kMs}, kSecond + 4 * kMs},
      {5 * kSecond, {2 * kSecond, 4 * kMs}, 2 * kSecond + 4 * kMs},
      {5 * kSecond, {10 * kMs, 10 * kMs}, kSecond + 10 * kMs},
      {5 * kSecond + 7, {10 * kMs, 4 * kMs}, 14 * kMs},
      {0, {0, 0}, kSecond},         // the epoch: a whole second too
      {-kSecond, {0, 0}, kSecond},  // before it
      {-kSecond + 3, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlindSpan(c.modified, c.stamps), c.span) << c.modified;
  }
}

TEST(MayHideAChange, WhereTheReadingMeetsTheSpan) {
  constexpr int64_t m = 5 * kSecond, span = kSecond;
  struct Case {
    int64_t from, to;
    bool hides;
  } cases[] = {
      {m - 2 * kSecond, m - kSecond, false},  // done before the time (set ahead)
      {m - kSecond, m, true},                 // reaching it
      {m, m, true},
      {m + span - 1, m + 2 * span, true},
      {m + span, m + 2 * span, false},  // started past it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayHideAChange(m, span, c.from, c.to), c.hides) << c.from << ".." << c.to;
  }
  EXPECT_FALSE(MayHideAChange(m, 0, m, m));  // no span, nothing hidden
  // Times a file can be set to, far from the clock's: nothing overflows.
  for (const int64_t far : {INT64_MIN, INT64_MIN + 1, INT64_MAX}) {
    EXPECT_FALSE(MayHideAChange(far, span, m, m + span)) << far;
  }
}

TEST(NanosecondsOf, DistinctTimesStayDistinctPastWhatNanosecondsHold) {
  EXPECT_EQ(NanosecondsOf(5, 7), 5 * kSecond + 7);
  EXPECT_EQ(NanosecondsOf(-1, 0), -kSecond);
  // 2300 and 1700, times a file system keeps: defined, and not alike.
  constexpr int64_t k2300 = 10413792000, k1700 = -8520336000;
  EXPECT_NE(NanosecondsOf(k2300, 0), NanosecondsOf(k2300 + 1, 0));
  EXPECT_NE(NanosecondsOf(k2300, 0), NanosecondsOf(k2300, 1));
  EXPECT_EQ(NanosecondsOf(k1700, 0), k1700 * kSecond);
}

TEST(HeldStill, SameFileSizeAndTimeAndTheReadingEndingAtItsSize) {
  const PathStatus before{
      .ok = true, .is_regular = true, .size = 10, .device = 1, .inode = 2, .modified = 3};
  EXPECT_TRUE(HeldStill(before, before, 10, true));
  EXPECT_FALSE(HeldStill(before, before, 9, true)) << "ended short of its size";
  EXPECT_TRUE(HeldStill(before, before, 9, false)) << "a size that bounds nothing";
  PathStatus after = before;
  after.modified = 4;
  EXPECT_FALSE(HeldStill(before, after, 10, true));
  EXPECT_FALSE(HeldStill(before, after, 10, false));
  after = before;
  after.size = 11;
  EXPECT_FALSE(HeldStill(before, after, 10, false));
  after = before;
  after.inode = 5;
  EXPECT_FALSE(HeldStill(before, after, 10, true));
  after = before;
  after.device = 6;
  EXPECT_FALSE(HeldStill(before, after, 10, true));
}

TEST(SizeBounds, AsTheFileSystemsSizesTell) {
  using Sizes = StatusFacts::Sizes;
  struct Case {
    uint64_t size;
    Sizes sizes;
    bool bounds;
  } cases[] = {
      {4096, Sizes::kExact, true},
      {0, Sizes::kExact, true},  // it holds none
      {4096, Sizes::kWhereShown, true},
      {0, Sizes::kWhereShown, false},  // a FUSE file that shows none may hold some
      {4096, Sizes::kNothing, false},  // sysfs
      {0, Sizes::kNothing, false},     // procfs
  };
  for (const Case& c : cases) {
    const PathStatus status{.ok = true, .is_regular = true, .size = c.size};
    EXPECT_EQ(SizeBounds(status, {.sizes = c.sizes}), c.bounds)
        << c.size << ", " << static_cast<int>(c.sizes);
  }
}

}  // namespace
}  // namespace hashsum
