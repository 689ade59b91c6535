// SPDX-License-Identifier: Apache-2.0
#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fakes.h"
#include "one_processor.h"
#include "platform/system.h"

namespace hashsum {
namespace {

// A pattern that does not repeat at any buffer size, so that a chunk given
// twice, lost or out of place changes the bytes seen.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Gives `data` in reads of random sizes, some short, some far larger than
// any buffer; optionally fails once `fail_at` bytes are out. Counts the reads
// asked for after the end or the error, which must be none.
class ChunkyDisk : public test::FailingDisk {
 public:
  ChunkyDisk(std::string data, uint32_t seed, size_t fail_at = std::string::npos)
      : data_(std::move(data)), fail_at_(fail_at), rng_(seed) {}

  long Read(int, void* buf, size_t size) override {
    if (finished_) {
      ++reads_after_finish;
      return -1;
    }
    if (offset_ >= fail_at_) {
      finished_ = true;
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

  int reads_after_finish = 0;

 private:
  std::string data_;
  size_t fail_at_;
  size_t offset_ = 0;
  bool finished_ = false;
  std::mt19937 rng_;
};

// Reading ahead starts after the first chunk, a few chunks in, or never.
std::function<bool()> AheadPaysAfter(uint32_t seed) {
  const int chunks = seed == 1 ? 1 : seed == 2 ? 3 : seed == 3 ? 1 << 30 : 40;
  return [chunks, seen = 0]() mutable { return ++seen >= chunks; };
}

class ReadToEndTest : public ::testing::TestWithParam<Reading> {};

TEST_P(ReadToEndTest, EveryByteOnceInOrder) {
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{256 * 1024}, size_t{5 * 1024 * 1024 + 17}}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::string data = Pattern(size);
      ChunkyDisk disk(data, seed);
      std::string seen;
      std::mt19937 slow(seed);
      const bool ok = ReadToEnd(
          disk, 0, GetParam(),
          [&](std::string_view chunk) {
            EXPECT_FALSE(chunk.empty());
            seen.append(chunk);
            // A slow consumer now and then, so that the reader fills every buffer.
            if (slow() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          },
          AheadPaysAfter(seed));
      EXPECT_TRUE(ok);
      ASSERT_EQ(seen.size(), data.size()) << "seed " << seed;
      EXPECT_TRUE(seen == data) << "size " << size << " seed " << seed;
      EXPECT_EQ(disk.reads_after_finish, 0);
    }
  }
}

TEST_P(ReadToEndTest, ReadErrorIsReportedAndNothingAfterItIsSeen) {
  const std::string data = Pattern(3 * 1024 * 1024);
  for (const size_t fail_at : {size_t{0}, size_t{1000}, size_t{1024 * 1024}, data.size()}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      ChunkyDisk disk(data, seed, fail_at);
      std::string seen;
      const bool ok = ReadToEnd(
          disk, 0, GetParam(), [&](std::string_view chunk) { seen.append(chunk); },
          AheadPaysAfter(seed));
      EXPECT_FALSE(ok) << fail_at;
      EXPECT_LE(seen.size(), fail_at);
      EXPECT_TRUE(data.compare(0, seen.size(), seen) == 0) << fail_at;
      EXPECT_EQ(disk.reads_after_finish, 0);
    }
  }
}

// The affinity mask decides, so a process limited to one processor (taskset,
// a container) never starts a thread that could only take turns with it.
TEST(ReadingFor, AheadOnlyWithMoreThanOneProcessor) {
  if (!test::OneProcessor::Possible()) GTEST_SKIP() << "no affinity mask to limit here";
  int processors;
  {
    test::OneProcessor one;
    processors = one.Before();
    EXPECT_EQ(ReadingFor(UsableCpuCount()), Reading::kInline);
  }
  if (processors > 1) {
    EXPECT_EQ(ReadingFor(UsableCpuCount()), Reading::kReadAhead);
  }
}

INSTANTIATE_TEST_SUITE_P(Readings, ReadToEndTest,
                         ::testing::Values(Reading::kInline, Reading::kReadAhead),
                         test::ReadingName);

}  // namespace
}  // namespace hashsum
