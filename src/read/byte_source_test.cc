// SPDX-License-Identifier: Apache-2.0
// Every way of reading a file against one table of what may befall it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunky_disk.h"
#include "digest/file_hash.h"
#include "fakes.h"
#include "read/cache_reads.h"
#include "read/read_buffer.h"
#include "read/read_plan.h"
#include "read/thread_reads.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::TempDir;
using test::WriteFile;

enum class Kind { kCache, kCacheFromAPage, kThread };

// The block boundary of the thread's reads, which the file sizes are about;
// reading here goes through a smaller buffer.
constexpr size_t kBlock = ThreadReads::kBlock;
constexpr size_t kBuffer = FileHasher::kBufferSize;

// The real disk, whose reads fail from the `fail_from`th on.
class FaultyDisk : public test::FailingDisk {
 public:
  int fail_from = -1;

  long Read(int fd, void* buf, size_t size) override {
    if (fail_from >= 0 && reads_++ >= fail_from) {
      errno = EIO;
      return -1;
    }
    return real_.Read(fd, buf, size);
  }

 private:
  Disk& real_ = SystemDisk();
  int reads_ = 0;
};

constexpr uint64_t kToEnd = CacheReads::kToEnd;

struct Case {
  const char* what;
  size_t size;    // the file's size when the reading is planned
  long change;    // then grown (above 0) or shortened (below 0) by this
  int fail_from;  // reads failing from the nth
  uint64_t to;    // where the source is to stop
};

// The file changes after its size was learnt and before the reading starts,
// so that every way meets the same change at the same point.
const Case kCases[] = {
    {"short file", 1000, 0, -1, kToEnd},
    {"empty file", 0, 0, -1, kToEnd},
    {"end at a block boundary", 2 * kBlock, 0, -1, kToEnd},
    {"file grown", 2 * kBlock + 5, 3 * kBlock + 17, -1, kToEnd},
    {"file grown, read to its old size", 2 * kBlock + 5, 3 * kBlock + 17, -1, 2 * kBlock + 5},
    {"stopping inside a block", 3 * kBlock, 0, -1, kBlock + kBuffer + 3},
    {"file shortened", 5 * kBlock + 9, -3 * static_cast<long>(kBlock), -1, kToEnd},
    {"shortened to nothing", 3 * kBlock, -3 * static_cast<long>(kBlock), -1, kToEnd},
    {"read error", 4 * kBlock + 3, 0, 1, kToEnd},
};

class ByteSourceTest : public testing::TestWithParam<Kind> {};

// The bytes a source hands out, then, unless it said it reached the end or
// its stop, what a plain read from the descriptor's offset finds, are the
// file as it stands, up to the stop; or the source says the file cannot be
// read on, with the errno.
TEST_P(ByteSourceTest, HandsOutTheFileAsItStands) {
  const Kind kind = GetParam();
  TempDir dir;
  for (const Case& c : kCases) {
    const std::string path = dir / "f";
    std::string data = test::NonRepeating(c.size);
    WriteFile(path, data);
    FaultyDisk disk;
    disk.fail_from = c.fail_from;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (c.change > 0) data += test::NonRepeating(static_cast<size_t>(c.change) + 1).substr(1);
    if (c.change < 0) data.resize(static_cast<size_t>(static_cast<long>(data.size()) + c.change));
    if (c.change != 0) WriteFile(path, data);
    const std::string want =
        data.substr(0, static_cast<size_t>(std::min<uint64_t>(c.to, data.size())));

    const ReadBuffer buffer = NewReadBuffer(kBuffer);
    std::unique_ptr<ByteSource> source;
    switch (kind) {
      case Kind::kCache:
        source = std::make_unique<CacheReads>(disk, fd, buffer.get(), kBuffer, 0, c.to);
        break;
      case Kind::kCacheFromAPage:
        source = std::make_unique<CacheReads>(disk, fd, buffer.get(), kBuffer, 0, c.to, kOnePage);
        break;
      case Kind::kThread:
        source = std::make_unique<ThreadReads>(disk, fd, c.to);
        break;
    }
    std::string seen;
    const char* bytes = nullptr;
    long n;
    while ((n = source->Next(&bytes)) > 0) seen.append(bytes, static_cast<size_t>(n));
    const bool at_end = n == 0 && source->AtEnd();
    const int error = source->Error();
    source.reset();
    if (c.fail_from >= 0) {
      EXPECT_EQ(n, -1) << c.what;
      EXPECT_EQ(error, EIO) << c.what;
      EXPECT_EQ(data.compare(0, seen.size(), seen), 0) << c.what << ": only the file's bytes";
      close(fd);
      continue;
    }
    ASSERT_EQ(n, 0) << c.what;
    if (!at_end && seen.size() < c.to) {
      // Stopped short of its stop without the end: the descriptor reads on.
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(seen.size())) << c.what;
      std::string rest(data.size() + kBlock, '\0');
      ssize_t got;
      while ((got = read(fd, rest.data(), rest.size())) > 0)
        seen.append(rest.data(), static_cast<size_t>(got));
    }
    close(fd);
    EXPECT_EQ(seen.size(), want.size()) << c.what;
    EXPECT_TRUE(seen == want) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ByteSourceTest,
                         testing::Values(Kind::kCache, Kind::kCacheFromAPage, Kind::kThread),
                         [](const testing::TestParamInfo<Kind>& way) {
                           switch (way.param) {
                             case Kind::kCache:
                               return "ThroughTheCache";
                             case Kind::kCacheFromAPage:
                               return "ThroughTheCacheFromOnePage";
                             case Kind::kThread:
                               break;
                           }
                           return "OnASecondThread";
                         });

}  // namespace
}  // namespace hashsum
