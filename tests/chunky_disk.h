// SPDX-License-Identifier: Apache-2.0
// A disk that gives one stream of bytes in reads of random sizes, for the
// tests of reading on a thread of its own.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fakes.h"

namespace hashsum::test {

// A pattern that does not repeat at any buffer size, so that a chunk given
// twice, lost or out of place changes the bytes seen.
inline std::string NonRepeating(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Gives `data` in reads of random sizes, some short, some far larger than
// any buffer; optionally fails once `fail_at` bytes are out. Counts the reads,
// and those asked for after the end or the error, which must be none. Read
// from one thread at a time.
class ChunkyDisk : public FailingDisk {
 public:
  ChunkyDisk(std::string data, uint32_t seed, size_t fail_at = std::string::npos)
      : data_(std::move(data)), fail_at_(fail_at), rng_(seed) {}

  long Read(int, void* buf, size_t size) override {
    ++reads;
    if (finished_) {
      ++reads_after_finish;
      return -1;
    }
    if (offset_ >= fail_at_) {
      finished_ = true;
      errno = EIO;
      return -1;
    }
    const size_t limit = std::min(data_.size(), fail_at_) - offset_;
    const size_t want = std::uniform_int_distribution<size_t>(1, 3)(rng_) == 1
                            ? std::uniform_int_distribution<size_t>(1, 64)(rng_)
                            : std::uniform_int_distribution<size_t>(1, 600 * 1024)(rng_);
    const size_t n = std::min({size, want, limit});
    if (n == 0) finished_ = true;
    std::memcpy(buf, data_.data() + offset_, n);
    offset_ += n;
    // Let the other thread run at odd moments.
    if (rng_() % 4 == 0) std::this_thread::yield();
    return static_cast<long>(n);
  }

  int reads = 0;
  int reads_after_finish = 0;

 private:
  std::string data_;
  size_t fail_at_;
  size_t offset_ = 0;
  bool finished_ = false;
  std::mt19937 rng_;
};

}  // namespace hashsum::test
