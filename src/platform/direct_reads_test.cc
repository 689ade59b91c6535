// SPDX-License-Identifier: Apache-2.0
#include "platform/direct_reads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "chunky_disk.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::TempDir;
using test::WriteFile;

constexpr size_t kMiB = 1024 * 1024;

// One reader of two requests of 2 MiB, as a large file is read.
std::unique_ptr<DirectReads> OneReader() {
  const ReaderShape shape[] = {{2 * kMiB, 2}};
  std::vector<std::unique_ptr<DirectReads>> set = NewSystemDirectReads(shape);
  return set.empty() ? nullptr : std::move(set[0]);
}

// A file's bytes from a reader that Start accepted, or the skip's reason.
class DirectFile {
 public:
  DirectFile(const std::string& path, const std::string& bytes) {
    WriteFile(path, bytes);
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reads_ = OneReader();
  }
  ~DirectFile() {
    if (fd_ >= 0) close(fd_);
  }
  // Empty when started; else why not.
  std::string Start(uint64_t offset, uint64_t end) {
    if (fd_ < 0) return std::strerror(errno);
    if (!reads_) return "this system reads every file through its cache";
    if (!reads_->Start(fd_, offset, end)) {
      return "the temporary folder's file system refuses reads past the cache";
    }
    return {};
  }
  // Every stretch up to the end or a failure; `*last` is the final result.
  std::string ReadAll(long* last) {
    std::string got;
    const char* bytes = nullptr;
    while ((*last = reads_->Next(&bytes)) > 0) got.append(bytes, static_cast<size_t>(*last));
    return got;
  }
  DirectReads& reads() { return *reads_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::unique_ptr<DirectReads> reads_;
};

// Every byte of the range, once, in order, whatever its size against the
// reader's blocks and the device's; none past its end, however long the
// file (a file grown meanwhile is the caller's to read on).
TEST(DirectReads, HandOutTheRangeExactly) {
  TempDir dir;
  const std::string data = test::NonRepeating(9 * kMiB + 12345);
  struct Case {
    size_t offset;
    size_t end;
  } cases[] = {
      {0, data.size()},
      {kMiB, data.size()},
      {4096, 2 * kMiB + 1},
      {2 * kMiB, 6 * kMiB},
      {0, 4096},
      {kMiB, kMiB + 100},
      {8 * kMiB, data.size()},
      {0, 0},
      {3 * kMiB, 3 * kMiB + 2 * kMiB - 1},
  };
  for (const Case& c : cases) {
    DirectFile file(dir / "f", data);
    const std::string why = file.Start(c.offset, c.end);
    if (!why.empty()) GTEST_SKIP() << why;
    long last = 0;
    const std::string got = file.ReadAll(&last);
    EXPECT_EQ(last, 0) << c.offset << "-" << c.end;
    EXPECT_TRUE(got == data.substr(c.offset, c.end - c.offset)) << c.offset << "-" << c.end;
    ASSERT_TRUE(file.reads().Stop());
    // Back to reading through the cache: any buffer, any offset, any size.
    char tail[7];
    ASSERT_EQ(pread(file.fd(), tail, sizeof tail, 3), static_cast<ssize_t>(sizeof tail));
    EXPECT_EQ(std::string(tail, sizeof tail), data.substr(3, sizeof tail));
#ifdef O_DIRECT
    EXPECT_EQ(fcntl(file.fd(), F_GETFL) & O_DIRECT, 0);
#endif
  }
}

// A file shortened while it is read never reaches the end: whatever was
// handed out before the failure is the file's, and the reader can be
// started again on the same descriptor.
TEST(DirectReads, ShortenedFileFailsBeforeTheEnd) {
  TempDir dir;
  const std::string data = test::NonRepeating(12 * kMiB);
  DirectFile file(dir / "f", data);
  const std::string why = file.Start(0, data.size());
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(truncate((dir / "f").c_str(), static_cast<off_t>(5 * kMiB + 3)), 0);
  long last = 0;
  const std::string got = file.ReadAll(&last);
  EXPECT_EQ(last, -1);
  EXPECT_LE(got.size(), 5 * kMiB + 3);
  EXPECT_TRUE(got == data.substr(0, got.size()));
  ASSERT_TRUE(file.reads().Stop());
  ASSERT_TRUE(file.Start(kMiB, 5 * kMiB + 3).empty());
  EXPECT_TRUE(file.ReadAll(&last) == data.substr(kMiB, 4 * kMiB + 3));
  EXPECT_EQ(last, 0);
  EXPECT_TRUE(file.reads().Stop());
}

TEST(DirectReads, RefusesAnUnalignedStartAndLeavesTheDescriptor) {
  TempDir dir;
  DirectFile file(dir / "f", test::NonRepeating(kMiB));
  if (!OneReader()) GTEST_SKIP() << "this system reads every file through its cache";
  const int flags = fcntl(file.fd(), F_GETFL);
  EXPECT_FALSE(file.reads().Start(file.fd(), 100, kMiB));
  EXPECT_EQ(fcntl(file.fd(), F_GETFL), flags);
}

// Readers of one set share a request queue: each hands out its own file's
// bytes, whatever their shapes, whichever of them waits when the others' reads end, and one
// stopped leaves the others reading.
TEST(DirectReads, ReadersOfOneSetEachReadTheirOwnFile) {
  TempDir dir;
  const ReaderShape shapes[] = {{2 * kMiB, 2}, {kMiB, 1}, {kMiB, 1}};
  std::vector<std::unique_ptr<DirectReads>> set = NewSystemDirectReads(shapes);
  if (set.empty()) GTEST_SKIP() << "this system reads every file through its cache";
  const size_t sizes[] = {kMiB, 300000, 4096};
  std::string data[3];
  int fds[3];
  for (size_t k = 0; k < 3; ++k) {
    data[k] = test::NonRepeating(sizes[k] + k);
    data[k].resize(sizes[k]);
    WriteFile(dir / std::to_string(k), data[k]);
    fds[k] = open((dir / std::to_string(k)).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fds[k], 0) << std::strerror(errno);
  }
  for (size_t k = 0; k < 3; ++k) {
    if (!set[k]->Start(fds[k], 0, sizes[k])) {
      GTEST_SKIP() << "the temporary folder's file system refuses reads past the cache";
    }
  }
  // Waited for last first, so that the first two's reads end meanwhile.
  for (const size_t k : {size_t{2}, size_t{0}}) {
    const char* bytes = nullptr;
    const long n = set[k]->Next(&bytes);
    ASSERT_EQ(n, static_cast<long>(sizes[k])) << k;
    EXPECT_TRUE(std::string(bytes, sizes[k]) == data[k]) << k;
    EXPECT_EQ(set[k]->Next(&bytes), 0) << k;
    EXPECT_TRUE(set[k]->Stop()) << k;
  }
  ASSERT_TRUE(set[2]->Start(fds[2], 0, sizes[2]));
  const char* bytes = nullptr;
  ASSERT_EQ(set[1]->Next(&bytes), static_cast<long>(sizes[1]));
  EXPECT_TRUE(std::string(bytes, sizes[1]) == data[1]);
  EXPECT_TRUE(set[1]->Stop());
  ASSERT_EQ(set[2]->Next(&bytes), static_cast<long>(sizes[2]));
  EXPECT_TRUE(std::string(bytes, sizes[2]) == data[2]);
  // Stopped with its read in flight: waited for, the descriptor put back.
  ASSERT_TRUE(set[0]->Start(fds[0], 0, sizes[0]));
  EXPECT_TRUE(set[0]->Stop());
  EXPECT_TRUE(set[2]->Stop());
  set.clear();
  for (int fd : fds) {
#ifdef O_DIRECT
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_DIRECT, 0);
#endif
    close(fd);
  }
}

}  // namespace
}  // namespace hashsum
