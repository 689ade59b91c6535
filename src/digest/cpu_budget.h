// SPDX-License-Identifier: Apache-2.0
// The processors a digest run may keep busy, shared by its threads, so that
// reading ahead on a thread of its own happens only where a processor would
// otherwise idle.
#pragma once

#include <atomic>

namespace hashsum {

class CpuBudget {
 public:
  explicit CpuBudget(int cpus) : free_(cpus) {}

  // Takes one processor if one is free.
  bool TryTake() {
    int free = free_.load(std::memory_order_relaxed);
    while (free > 0) {
      if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  // Takes one processor, waiting until one is given back if none is free.
  void Take() {
    while (!TryTake()) free_.wait(0, std::memory_order_acquire);
  }
  void Give() {
    free_.fetch_add(1, std::memory_order_acq_rel);
    free_.notify_one();
  }

 private:
  std::atomic<int> free_;
};

}  // namespace hashsum
