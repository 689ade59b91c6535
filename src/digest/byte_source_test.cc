// SPDX-License-Identifier: Apache-2.0
// Every way of reading a file against one table of what may befall it. The
// rule they share: the bytes a source hands out, then, unless it said it
// reached the end, what a plain read from the descriptor's offset finds,
// are the file as it stands; or the source says the file cannot be read on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunky_disk.h"
#include "digest/cache_reads.h"
#include "digest/device_reads.h"
#include "digest/file_hash.h"
#include "digest/thread_reads.h"
#include "fakes.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::TempDir;
using test::WriteFile;

enum class Kind { kCache, kThread, kDevice };

constexpr size_t kBlock = 128 * 1024;
static_assert(kBlock == FileHasher::kBufferSize && kBlock == ThreadReads::kBlock,
              "one block boundary for every way");

// The real disk, whose reads fail from the `fail_from`th on, and whose
// reads past the cache fail at their `device_fail_at`th stretch or cannot
// put the descriptor back.
class FaultyDisk : public test::FailingDisk {
 public:
  int fail_from = -1;
  int device_fail_at = -1;
  bool stop_fails = false;

  long Read(int fd, void* buf, size_t size) override {
    if (fail_from >= 0 && reads_++ >= fail_from) {
      errno = EIO;
      return -1;
    }
    return real_.Read(fd, buf, size);
  }
  bool Seek(int fd, uint64_t offset) override { return real_.Seek(fd, offset); }

  class Reads : public DirectReads {
   public:
    Reads(FaultyDisk& disk, std::unique_ptr<DirectReads> real)
        : disk_(disk), real_(std::move(real)) {}
    bool Start(int fd, uint64_t offset, uint64_t end) override {
      return real_->Start(fd, offset, end);
    }
    long Next(const char** bytes) override {
      if (next_++ == disk_.device_fail_at) return -1;
      return real_->Next(bytes);
    }
    bool Stop() override { return real_->Stop() && !disk_.stop_fails; }

   private:
    FaultyDisk& disk_;
    std::unique_ptr<DirectReads> real_;
    int next_ = 0;
  };

 private:
  Disk& real_ = SystemDisk();
  int reads_ = 0;
};

struct Case {
  const char* what;
  size_t size;          // the file's size when the reading is planned
  long change;          // then grown (above 0) or shortened (below 0) by this
  int fail_from;        // reads through the cache failing from the nth
  int device_fail_at;   // reads past it failing at the nth stretch
  bool stop_fails;      // the descriptor left unreadable after those
  bool cannot_read_on;  // what the source must say
};

// The file changes after its size was learnt and before the reading starts,
// so that every way meets the same change at the same point.
const Case kCases[] = {
    {"short file", 1000, 0, -1, -1, false, false},
    {"empty file", 0, 0, -1, -1, false, false},
    {"end at a block boundary", 2 * kBlock, 0, -1, -1, false, false},
    {"file grown", 2 * kBlock + 5, 3 * kBlock + 17, -1, -1, false, false},
    {"file shortened", 5 * kBlock + 9, -3 * static_cast<long>(kBlock), -1, -1, false, false},
    {"shortened to nothing", 3 * kBlock, -3 * static_cast<long>(kBlock), -1, -1, false, false},
    {"read error", 4 * kBlock + 3, 0, 1, -1, false, true},
    {"device error part-way", 4 * kBlock + 3, 0, -1, 1, false, false},
    {"descriptor left unreadable", 4 * kBlock + 3, 0, -1, -1, true, true},
};

// What each way must say: reads through the cache fail; reads past it give
// out, and only the descriptor left unreadable stops them.
bool CannotReadOn(Kind kind, const Case& c) {
  if (kind == Kind::kDevice) return c.stop_fails;
  return c.fail_from >= 0;
}

class ByteSourceTest : public testing::TestWithParam<Kind> {};

TEST_P(ByteSourceTest, HandsOutTheFileAsItStands) {
  const Kind kind = GetParam();
  TempDir dir;
  for (const Case& c : kCases) {
    const std::string path = dir / "f";
    std::string data = test::NonRepeating(c.size);
    WriteFile(path, data);
    FaultyDisk disk;
    disk.fail_from = c.fail_from;
    disk.device_fail_at = c.device_fail_at;
    disk.stop_fails = c.stop_fails;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (c.change > 0) data += test::NonRepeating(static_cast<size_t>(c.change) + 1).substr(1);
    if (c.change < 0) data.resize(static_cast<size_t>(static_cast<long>(data.size()) + c.change));
    if (c.change != 0) WriteFile(path, data);

    std::unique_ptr<char[]> buffer(new char[kBlock]);
    std::vector<std::unique_ptr<DirectReads>> readers;
    std::unique_ptr<ByteSource> source;
    switch (kind) {
      case Kind::kCache:
        source = std::make_unique<CacheReads>(disk, fd, buffer.get(), kBlock, 0, CacheReads::kToEnd,
                                              c.size);
        break;
      case Kind::kThread:
        source = std::make_unique<ThreadReads>(disk, fd, BlockReader::kNoLimit);
        break;
      case Kind::kDevice:
        const ReaderShape shape[] = {{kBlock, 2}};
        for (auto& real : NewSystemDirectReads(shape)) {
          readers.push_back(std::make_unique<FaultyDisk::Reads>(disk, std::move(real)));
        }
        if (readers.empty() || !readers[0]->Start(fd, 0, c.size)) {
          close(fd);
          GTEST_SKIP() << "this system or the temporary folder's file system reads every file "
                          "through the cache";
        }
        source = std::make_unique<DeviceReads>(disk, fd, *readers[0], 0);
        break;
    }
    std::string seen;
    const char* bytes = nullptr;
    long n;
    while ((n = source->Next(&bytes)) > 0) seen.append(bytes, static_cast<size_t>(n));
    const bool at_end = n == 0 && source->AtEnd();
    source.reset();
    readers.clear();
    if (CannotReadOn(kind, c)) {
      EXPECT_EQ(n, -1) << c.what;
      EXPECT_EQ(data.compare(0, seen.size(), seen), 0) << c.what << ": only the file's bytes";
      close(fd);
      continue;
    }
    ASSERT_EQ(n, 0) << c.what;
    if (!at_end) {
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(seen.size())) << c.what;
      std::string rest(data.size() + kBlock, '\0');
      ssize_t got;
      while ((got = read(fd, rest.data(), rest.size())) > 0)
        seen.append(rest.data(), static_cast<size_t>(got));
    }
    close(fd);
    EXPECT_EQ(seen.size(), data.size()) << c.what;
    EXPECT_TRUE(seen == data) << c.what;
    // Past the cache, only the stretch asked for is read: what the file
    // grew by is left to the reading on.
    if (kind == Kind::kDevice) {
      EXPECT_FALSE(at_end) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ByteSourceTest,
                         testing::Values(Kind::kCache, Kind::kThread, Kind::kDevice),
                         [](const testing::TestParamInfo<Kind>& way) {
                           return way.param == Kind::kCache    ? "ThroughTheCache"
                                  : way.param == Kind::kThread ? "OnASecondThread"
                                                               : "PastTheCache";
                         });

}  // namespace
}  // namespace hashsum
