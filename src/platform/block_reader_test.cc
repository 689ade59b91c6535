// SPDX-License-Identifier: Apache-2.0
#include "platform/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fakes.h"

namespace hashsum {
namespace {

// Bytes that differ at every offset modulo any block size used here, so that
// a block handed out twice, lost or out of place changes what is seen.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 2026;
  for (char& c : s) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Gives `data` in reads of random sizes, now and then failing at `fail_at`;
// counts every read and those asked for after the end or the error.
class PatternDisk : public test::FailingDisk {
 public:
  PatternDisk(std::string data, uint32_t seed, size_t fail_at = std::string::npos)
      : data_(std::move(data)), fail_at_(fail_at), rng_(seed) {}

  long Read(int, void* buf, size_t size) override {
    reads.fetch_add(1);
    if (finished_) {
      reads_after_finish.fetch_add(1);
      return -1;
    }
    if (offset_ >= fail_at_) {
      finished_ = true;
      return -1;
    }
    const size_t limit = std::min(data_.size(), fail_at_) - offset_;
    const size_t n = std::min({size, limit, std::uniform_int_distribution<size_t>(1, 9000)(rng_)});
    if (n == 0) finished_ = true;
    std::memcpy(buf, data_.data() + offset_, n);
    offset_ += n;
    if (rng_() % 5 == 0) std::this_thread::yield();
    return static_cast<long>(n);
  }

  std::atomic<int> reads{0};
  std::atomic<int> reads_after_finish{0};

 private:
  std::string data_;
  size_t fail_at_;
  size_t offset_ = 0;
  bool finished_ = false;
  std::mt19937 rng_;
};

// Whatever the ring (one block, a count that is no power of two...) and
// whichever side is the slower, every byte comes once, in order, in blocks
// filled to their size but the last, and then the end, to every later call.
TEST(BlockReader, EveryByteOnceInOrderWhateverTheRing) {
  constexpr size_t kBlock = 4096;
  for (const size_t blocks : {size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
    for (const size_t size : {size_t{0}, kBlock - 1, kBlock, 3 * kBlock + 1, 200 * kBlock + 17}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string data = Pattern(size);
        PatternDisk disk(data, seed);
        std::mt19937 slow(seed);
        std::string seen;
        bool failed = true;
        {
          BlockReader reader(disk, 0, kBlock, blocks);
          for (;;) {
            const std::string_view block = reader.Next(&failed);
            if (block.empty()) break;
            EXPECT_TRUE(block.size() == kBlock || seen.size() + block.size() == size);
            seen.append(block);
            // Now the caller waits for the reader, now the reader for the caller.
            if (seed == 2 && slow() % 4 == 0)
              std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
          EXPECT_TRUE(reader.Next(&failed).empty());
          EXPECT_FALSE(failed);
        }
        EXPECT_TRUE(seen == data) << blocks << " blocks, " << size << " bytes, seed " << seed;
        EXPECT_EQ(disk.reads_after_finish.load(), 0);
      }
    }
  }
}

TEST(BlockReader, ErrorEndsTheDataAfterTheBlocksBeforeIt) {
  constexpr size_t kBlock = 4096;
  const std::string data = Pattern(50 * kBlock);
  for (const size_t fail_at : {size_t{0}, kBlock, 7 * kBlock + 5, data.size()}) {
    PatternDisk disk(data, 7, fail_at);
    BlockReader reader(disk, 0, kBlock, 3);
    std::string seen;
    bool failed = false;
    for (std::string_view block; !(block = reader.Next(&failed)).empty();) seen.append(block);
    EXPECT_TRUE(failed) << fail_at;
    // Only whole blocks before the one the error fell in.
    EXPECT_EQ(seen.size(), fail_at / kBlock * kBlock) << fail_at;
    EXPECT_EQ(data.compare(0, seen.size(), seen), 0);
    EXPECT_EQ(disk.reads_after_finish.load(), 0);
  }
}

// A caller that leaves early (a cancelled run) does not wait for the rest
// of the file: the reader stops at the next block.
TEST(BlockReader, CallerLeavingEarlyStopsTheReader) {
  constexpr size_t kBlock = 4096;
  PatternDisk disk(Pattern(10000 * kBlock), 3);
  {
    BlockReader reader(disk, 0, kBlock, 2);
    bool failed = false;
    ASSERT_FALSE(reader.Next(&failed).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The ring's two blocks and the one handed out, a few reads each.
  EXPECT_LT(disk.reads.load(), 100);
}

}  // namespace
}  // namespace hashsum
