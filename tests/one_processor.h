// SPDX-License-Identifier: Apache-2.0
// Limits the calling thread, and so any child it starts, to the first
// processor it may use, for as long as the object lives. Only where the
// system has a per-thread affinity mask that children inherit (Linux's
// sched_setaffinity); elsewhere the object does nothing and Possible() says
// so, for the tests to skip.
#pragma once

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

namespace hashsum::test {

#ifdef __linux__
class OneProcessor {
 public:
  static constexpr bool Possible() { return true; }

  OneProcessor() {
    EXPECT_EQ(sched_getaffinity(0, sizeof all_, &all_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneProcessor() { EXPECT_EQ(sched_setaffinity(0, sizeof all_, &all_), 0); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  // How many processors the thread may use outside this object's life.
  int Before() const { return CPU_COUNT(&all_); }

 private:
  cpu_set_t all_;
};
#else
class OneProcessor {
 public:
  static constexpr bool Possible() { return false; }
  OneProcessor() {}  // nothing to limit
  int Before() const { return 1; }
};
#endif

// Runs `body` with this thread (and so any child it starts) limited to one
// processor, or as it is; where no limit can be set, the run on one
// processor is left out, and the test says so.
template <typename Body>
void WithProcessors(bool one, Body body) {
  if (!one) return body();
  if (!OneProcessor::Possible()) {
    GTEST_SKIP() << "the run on one processor: this system has no affinity mask to limit";
  }
  OneProcessor limit;
  body();
}

}  // namespace hashsum::test
