// SPDX-License-Identifier: Apache-2.0
#include "digest/held_still.h"

#include <gtest/gtest.h>

namespace hashsum {
namespace {

constexpr int64_t kMs = 1000000, kSecond = 1000 * kMs;

TEST(BlindSpan, WholeSecondsAreASecondAtLeastWhateverTheSystemSays) {
  struct Case {
    int64_t modified;
    TimeStamps stamps;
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
}

TEST(HeldStill, SameFileSizeAndTimeAndTheReadingEndingAtItsSize) {
  const PathStatus before{
      .ok = true, .is_regular = true, .size = 10, .device = 1, .inode = 2, .modified = 3};
  EXPECT_TRUE(HeldStill(before, before, 10));
  EXPECT_FALSE(HeldStill(before, before, 9)) << "ended short of its size";
  PathStatus after = before;
  after.modified = 4;
  EXPECT_FALSE(HeldStill(before, after, 10));
  after = before;
  after.size = 11;
  EXPECT_FALSE(HeldStill(before, after, 10));
  after = before;
  after.inode = 5;
  EXPECT_FALSE(HeldStill(before, after, 10));
  after = before;
  after.device = 6;
  EXPECT_FALSE(HeldStill(before, after, 10));
  // A size of 0 bounds no reading, a kernel's file holding text.
  PathStatus empty = before;
  empty.size = 0;
  EXPECT_TRUE(HeldStill(empty, empty, 100));
  EXPECT_FALSE(HeldStill(empty, before, 10)) << "grown from empty";
}

}  // namespace
}  // namespace hashsum
