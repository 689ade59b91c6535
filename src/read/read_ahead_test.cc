// SPDX-License-Identifier: Apache-2.0
#include "read/read_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "chunky_disk.h"
#include "death_test_style.h"
#include "fakes.h"
#include "one_processor.h"
#include "platform/system.h"

namespace hashsum {
namespace {

using test::ChunkyDisk;
using test::NonRepeating;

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
      const std::string data = NonRepeating(size);
      ChunkyDisk disk(data, seed);
      std::string seen;
      std::mt19937 slow(seed);
      const int error = ReadToEnd(
          disk, 0, GetParam(),
          [&](std::string_view chunk) {
            EXPECT_FALSE(chunk.empty());
            seen.append(chunk);
            // A slow consumer now and then, so that the reader fills every buffer.
            if (slow() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          },
          AheadPaysAfter(seed));
      EXPECT_EQ(error, 0);
      ASSERT_EQ(seen.size(), data.size()) << "seed " << seed;
      EXPECT_TRUE(seen == data) << "size " << size << " seed " << seed;
      EXPECT_EQ(disk.reads_after_finish, 0);
    }
  }
}

TEST_P(ReadToEndTest, ReadErrorIsReportedAndNothingAfterItIsSeen) {
  const std::string data = NonRepeating(3 * 1024 * 1024);
  for (const size_t fail_at : {size_t{0}, size_t{1000}, size_t{1024 * 1024}, data.size()}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      ChunkyDisk disk(data, seed, fail_at);
      std::string seen;
      const int error = ReadToEnd(
          disk, 0, GetParam(), [&](std::string_view chunk) { seen.append(chunk); },
          AheadPaysAfter(seed));
      EXPECT_EQ(error, EIO) << fail_at;  // the failed read's errno, from either thread
      EXPECT_LE(seen.size(), fail_at);
      EXPECT_TRUE(data.compare(0, seen.size(), seen) == 0) << fail_at;
      EXPECT_EQ(disk.reads_after_finish, 0);
    }
  }
}

// A pipe whose reads each give at most `per_read` bytes of `data`; it counts
// the requests to widen it and notes whether a thread other than the test's
// read it.
class PipeDisk final : public test::FailingDisk {
 public:
  PipeDisk(std::string data, size_t per_read) : data_(std::move(data)), per_read_(per_read) {}
  long ReadWaiting(int, void* buf, size_t size) override {
    if (std::this_thread::get_id() != caller_) read_elsewhere = true;
    const size_t n = std::min({size, per_read_, data_.size() - at_});
    std::memcpy(buf, data_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  void WidenPipe(int, size_t) override { ++widened; }
  size_t PipeBytes(int) override { return kHolds; }

  // Less than a Linux pipe, as other systems' pipes hold.
  static constexpr size_t kHolds = 16 * 1024;

  int widened = 0;
  bool read_elsewhere = false;

 private:
  const std::string data_;
  const size_t per_read_;
  size_t at_ = 0;
  const std::thread::id caller_ = std::this_thread::get_id();
};

// Only an input that fills a pipe gets it widened, once, and a thread that
// reads ahead: a tiny input, or a writer that never gets ahead of the
// reader, costs neither.
TEST(ReadToEnd, PipeWidenedAndReadAheadOnlyOnceItFills) {
  constexpr size_t kPipe = PipeDisk::kHolds;
  struct Case {
    const char* what;
    size_t size, per_read;
    Reading reading;
    int widened;
    bool read_elsewhere;
  } cases[] = {
      {"tiny input", 4, 4, Reading::kReadAhead, 0, false},
      {"small reads", 1024 * 1024, kPipe - 1, Reading::kReadAhead, 0, false},
      {"full pipes", 4 * 1024 * 1024, kPipe, Reading::kReadAhead, 1, true},
      {"full pipes, one processor", 4 * 1024 * 1024, kPipe, Reading::kInline, 1, false},
  };
  for (const Case& c : cases) {
    const std::string data = NonRepeating(c.size);
    PipeDisk disk(data, c.per_read);
    std::string seen;
    EXPECT_EQ(ReadToEnd(disk, 0, c.reading, [&](std::string_view chunk) { seen.append(chunk); }), 0)
        << c.what;
    EXPECT_TRUE(seen == data) << c.what;
    EXPECT_EQ(disk.widened, c.widened) << c.what;
    EXPECT_EQ(disk.read_elsewhere, c.read_elsewhere) << c.what;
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

// Memory running out while the input's writer is idle ends the run at
// once, with the memory message and status 1: it does not wait for more
// input, which may be a long time coming.
TEST(ReadToEndDeathTest, MemoryRunningOutDoesNotWaitForTheWriter) {
  test::RunDeathTestsInAFreshProcess();
  const std::string message = std::string("hashsum: ") + std::strerror(ENOMEM);
  EXPECT_EXIT(
      {
        // A hang fails by the alarm instead of hanging the test.
        alarm(10);
        int ends[2];
        if (pipe(ends) != 0) _exit(3);
        // The first chunk (at most 64 KiB from a pipe), a block of the ring
        // (1 MiB) and part of the next; then the write end stays open and
        // idle, and the reader waits on it for the rest of that block.
        std::thread writer([&ends] {
          const std::string data(1600 * 1024, 'x');
          for (size_t at = 0; at < data.size();) {
            const ssize_t n = write(ends[1], data.data() + at, data.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
          }
        });
        writer.detach();
        // The first chunk, read before the reader starts, goes through.
        ReadToEnd(SystemDisk(), ends[0], Reading::kReadAhead,
                  [calls = 0](std::string_view) mutable {
                    if (++calls > 1) throw std::bad_alloc();
                  });
        _exit(4);
      },
      ::testing::ExitedWithCode(1), message);
}

INSTANTIATE_TEST_SUITE_P(Readings, ReadToEndTest,
                         ::testing::Values(Reading::kInline, Reading::kReadAhead),
                         test::ReadingName);

}  // namespace
}  // namespace hashsum
