// SPDX-License-Identifier: Apache-2.0
// The style of a death test whose statement starts threads or installs
// signal handlers.
#pragma once

#include <gtest/gtest.h>

namespace hashsum::test {

// Such a statement runs in the test program started afresh ("threadsafe"),
// where nothing the test set up before can get in its way. Under user-mode
// emulation the program cannot start itself again (the emulator's execve
// hands the target's program to the kernel, which does not run it): there
// the statement runs in a forked copy ("fast"), as safe so long as the test
// starts no thread before it.
inline void RunDeathTestsInAFreshProcess() {
#ifdef HASHSUM_TEST_EMULATOR
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

}  // namespace hashsum::test
