// SPDX-License-Identifier: Apache-2.0
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace hashsum {
namespace {

// A call that fails `failures` times with `err`, then gives 7.
struct Scripted {
  int failures;
  int err;
  int calls = 0;
  long operator()() {
    if (calls++ < failures) {
      errno = err;
      return -1;
    }
    return 7;
  }
};

TEST(RetryInterrupted, GoesOnAfterInterruptionsButNotForever) {
  Scripted few{3, EINTR};
  EXPECT_EQ(RetryInterrupted([&] { return few(); }), 7);
  EXPECT_EQ(few.calls, 4);

  Scripted endless{1 << 30, EINTR};
  EXPECT_EQ(RetryInterrupted([&] { return endless(); }), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(endless.calls, kTriesInARow);

  Scripted other{1, EIO};  // any other failure stands at once
  EXPECT_EQ(RetryInterrupted([&] { return other(); }), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(other.calls, 1);
}

TEST(ReadWhenReady, WaitsWhereThatHelpsAndGivesUpWhereNoWaitDoes) {
  int waits = 0;
  const auto wait = [&] {
    ++waits;
    return 0;
  };
  Scripted few{5, EAGAIN};
  EXPECT_EQ(ReadWhenReady([&] { return few(); }, wait), 7);
  EXPECT_EQ(waits, 5);

  // Ready by every wait, and never readable: a file that answers EAGAIN.
  waits = 0;
  Scripted endless{1 << 30, EWOULDBLOCK};
  EXPECT_EQ(ReadWhenReady([&] { return endless(); }, wait), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(endless.calls, kTriesInARow);

  // A wait that fails ends it with its errno.
  Scripted once{1, EAGAIN};
  EXPECT_EQ(ReadWhenReady([&] { return once(); }, [] { return EBADF; }), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace hashsum
