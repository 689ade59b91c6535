// SPDX-License-Identifier: Apache-2.0
// Limits the calling thread, and so any child it starts, to the first
// processor it may use, for as long as the object lives.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

namespace hashsum::test {

class OneProcessor {
 public:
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

}  // namespace hashsum::test
