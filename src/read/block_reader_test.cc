// SPDX-License-Identifier: Apache-2.0
#include "read/block_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "chunky_disk.h"

namespace hashsum {
namespace {

using test::ChunkyDisk;
using test::NonRepeating;

// Whatever the ring (one block, a count that is no power of two...) and
// whichever side is the slower, every byte comes once, in order, in blocks
// filled to their size but the last, and then the end, to every later call.
TEST(BlockReader, EveryByteOnceInOrderWhateverTheRing) {
  constexpr size_t kBlock = 4096;
  for (const size_t blocks : {size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
    for (const size_t size : {size_t{0}, kBlock - 1, kBlock, 3 * kBlock + 1, 200 * kBlock + 17}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string data = NonRepeating(size);
        ChunkyDisk disk(data, seed);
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
            // A slow spell, so that the reader waits for room, then a
            // caller that runs dry.
            if (seed == 3 && seen.size() < 30 * kBlock)
              std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
          EXPECT_TRUE(reader.Next(&failed).empty());
          EXPECT_FALSE(failed);
        }
        EXPECT_TRUE(seen == data) << blocks << " blocks, " << size << " bytes, seed " << seed;
        EXPECT_EQ(disk.reads_after_finish, 0);
      }
    }
  }
}

// A limit ends the data there, wherever it falls in a block, and nothing
// past it is read.
TEST(BlockReader, LimitEndsTheData) {
  constexpr size_t kBlock = 4096;
  const std::string data = NonRepeating(20 * kBlock);
  for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{kBlock}, uint64_t{5 * kBlock + 3},
                               uint64_t{data.size()}, uint64_t{data.size() + 1}}) {
    ChunkyDisk disk(data, 5);
    BlockReader reader(disk, 0, kBlock, 3, false, limit);
    std::string seen;
    bool failed = false;
    for (std::string_view block; !(block = reader.Next(&failed)).empty();) seen.append(block);
    EXPECT_FALSE(failed) << limit;
    EXPECT_EQ(seen, data.substr(0, static_cast<size_t>(limit))) << limit;
  }
}

TEST(BlockReader, ErrorEndsTheDataAfterTheBlocksBeforeIt) {
  constexpr size_t kBlock = 4096;
  const std::string data = NonRepeating(50 * kBlock);
  for (const size_t fail_at : {size_t{0}, kBlock, 7 * kBlock + 5, data.size()}) {
    ChunkyDisk disk(data, 7, fail_at);
    BlockReader reader(disk, 0, kBlock, 3);
    std::string seen;
    bool failed = false;
    for (std::string_view block; !(block = reader.Next(&failed)).empty();) seen.append(block);
    EXPECT_TRUE(failed) << fail_at;
    EXPECT_EQ(reader.Error(), EIO) << fail_at;  // the reading thread's errno, handed over
    // Only whole blocks before the one the error fell in.
    EXPECT_EQ(seen.size(), fail_at / kBlock * kBlock) << fail_at;
    EXPECT_EQ(data.compare(0, seen.size(), seen), 0);
    EXPECT_EQ(disk.reads_after_finish, 0);
  }
}

// A caller that leaves early (a cancelled run) does not wait for the rest
// of the file: the reader stops at the next block.
TEST(BlockReader, CallerLeavingEarlyStopsTheReader) {
  constexpr size_t kBlock = 4096;
  ChunkyDisk disk(NonRepeating(10000 * kBlock), 3);
  {
    BlockReader reader(disk, 0, kBlock, 2);
    bool failed = false;
    ASSERT_FALSE(reader.Next(&failed).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The ring's two blocks and the one handed out, a few reads each.
  EXPECT_LT(disk.reads, 100);
}

}  // namespace
}  // namespace hashsum
