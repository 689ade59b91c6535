// SPDX-License-Identifier: Apache-2.0
#include "digest/waiters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace hashsum {
namespace {

// Waits, under the lock, until `count` threads wait.
void UntilWaiting(std::mutex& mutex, const Waiters& waiters, size_t count) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (waiters.Count() == count) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each thread waits for a ticket of its own; a wake reaches exactly the
// number asked, the longest waiting first, and one woken without its
// ticket waits again.
TEST(WaitersTest, WakesAsManyAsAskedInTheOrderTheyWaited) {
  std::mutex mutex;
  Waiters waiters(4);
  std::vector<int> tickets(4, 0);
  std::vector<int> left;  // the order in which threads returned
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::unique_lock<std::mutex> lock(mutex);
      waiters.Wait(lock, [&] { return tickets[static_cast<size_t>(t)] > 0; });
      left.push_back(t);
    });
    UntilWaiting(mutex, waiters, static_cast<size_t>(t) + 1);  // they queue in order 0..3
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    tickets[0] = tickets[1] = 1;
    waiters.Wake(2);
    EXPECT_EQ(waiters.Count(), 2u);
  }
  UntilWaiting(mutex, waiters, 2);
  threads[0].join();
  threads[1].join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Thread 2 is woken, but its ticket is not there: it waits again,
    // behind thread 3.
    waiters.Wake(1);
  }
  UntilWaiting(mutex, waiters, 2);
  {
    std::lock_guard<std::mutex> lock(mutex);
    tickets[2] = tickets[3] = 1;
    waiters.Wake(1);  // thread 3, now the longest waiting
  }
  threads[3].join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(waiters.Count(), 1u);
    waiters.WakeAll();
  }
  threads[2].join();
  ASSERT_EQ(left.size(), 4u);
  // 0 and 1 woken together may leave in either order.
  EXPECT_EQ(left[0] + left[1], 1);
  EXPECT_EQ(left[2], 3);
  EXPECT_EQ(left[3], 2);
}

TEST(WaitersTest, ReadyAtOnceDoesNotWait) {
  std::mutex mutex;
  Waiters waiters(1);
  std::unique_lock<std::mutex> lock(mutex);
  waiters.Wait(lock, [] { return true; });
  EXPECT_EQ(waiters.Count(), 0u);
}

}  // namespace
}  // namespace hashsum
