// SPDX-License-Identifier: Apache-2.0
// Threads waiting under one mutex for the same kind of event, each on a
// condition of its own: an event that serves k of them wakes k, in the order
// they began to wait, rather than every one of them to find most with
// nothing to do (a broadcast per written line: 15% of a run's processor
// time in waking threads, on 9 processors).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace hashsum {

class Waiters {
 public:
  // Room for `threads` waiting at once, so that waiting allocates nothing.
  explicit Waiters(size_t threads) { queue_.reserve(threads); }

  // Under `lock`: returns once `ready()` holds, waiting for a Wake between
  // looks. A thread woken for an event another took waits again, at the
  // back.
  template <typename Ready>
  void Wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    Waiter me;
    while (!ready()) {
      me.woken = false;
      queue_.push_back(&me);
      me.cv.wait(lock, [&] { return me.woken; });
    }
  }

  // Under the lock: wakes the `n` that have waited longest, or all there
  // are if fewer. Its own condition wakes each: the one the call reached
  // knows it was meant.
  void Wake(size_t n) {
    const size_t count = n < queue_.size() ? n : queue_.size();
    for (size_t k = 0; k < count; ++k) {
      queue_[k]->woken = true;
      // Under the lock: once woken and the lock free, the waiter may leave
      // and its condition end.
      queue_[k]->cv.notify_one();
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  void WakeAll() { Wake(queue_.size()); }

  // Under the lock: how many wait.
  size_t Count() const { return queue_.size(); }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };
  std::vector<Waiter*> queue_;
};

}  // namespace hashsum
