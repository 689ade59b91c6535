// SPDX-License-Identifier: Apache-2.0
#include "platform/mapped_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "bus_errors.h"
#include "chunky_disk.h"
#include "death_test_style.h"
#include "platform/disk.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::NonRepeating;
using test::TempDir;
using test::WriteFile;

void Append(void* seen, const char* bytes, size_t size) {
  static_cast<std::string*>(seen)->append(bytes, size);
}

// A file in memory, mapped whole.
class MappedFile {
 public:
  MappedFile(const std::string& path, const std::string& data) {
    WriteFile(path, data);
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::string warm(data.size(), '\0');
    if (pread(fd_, warm.data(), warm.size(), 0) != static_cast<ssize_t>(warm.size())) return;
    bytes_ = SystemDisk().Map(fd_, 0, data.size());
    size_ = data.size();
  }
  ~MappedFile() {
    if (bytes_ != nullptr) SystemDisk().Unmap(bytes_, size_);
    close(fd_);
  }
  const char* bytes() const { return bytes_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  const char* bytes_ = nullptr;
  size_t size_ = 0;
};

TEST(UseMapped, EveryByteInOrder) {
  if (!CanUseMapped()) GTEST_SKIP() << "this build reads every file (ThreadSanitizer)";
  TempDir dir;
  for (const size_t size :
       {size_t{1}, size_t{4095}, size_t{4096}, size_t{5 * 4096 + 7}, size_t{1024 * 1024 + 3}}) {
    const std::string data = NonRepeating(size);
    MappedFile file(dir / "f", data);
    ASSERT_NE(file.bytes(), nullptr) << "a file just read is in memory";
    std::string seen;
    EXPECT_TRUE(UseMapped(file.bytes(), size, Append, &seen));
    EXPECT_TRUE(seen == data) << size;
  }
}

// Shortened by another process under the mapping: the use ends at the first
// lost page instead of the process, every byte before it handed over, and
// the thread goes on normally (here: with another use, and from another
// thread at the same time).
TEST(UseMapped, FileShortenedUnderTheMappingEndsTheUseOnly) {
  if (!CanUseMapped()) GTEST_SKIP() << "this build reads every file (ThreadSanitizer)";
  if (!test::BusErrorsReachTheProgram()) {
    GTEST_SKIP() << "a lost mapped byte ends the program here before its handler (emulator)";
  }
  TempDir dir;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string data = NonRepeating(16 * page);
  const size_t kept = 5 * page + 100;
  MappedFile shortened(dir / "short", data);
  MappedFile whole(dir / "whole", data);
  ASSERT_NE(shortened.bytes(), nullptr);
  ASSERT_NE(whole.bytes(), nullptr);
  ASSERT_EQ(ftruncate(shortened.fd(), static_cast<off_t>(kept)), 0);
  for (int round = 0; round < 2; ++round) {
    std::string seen, other;
    bool other_whole = false;
    std::thread beside(
        [&] { other_whole = UseMapped(whole.bytes(), data.size(), Append, &other); });
    EXPECT_FALSE(UseMapped(shortened.bytes(), data.size(), Append, &seen));
    beside.join();
    EXPECT_TRUE(other_whole);
    EXPECT_TRUE(other == data);
    // Up to the end of the page the file now ends in (zeros after the end).
    ASSERT_GE(seen.size(), kept);
    EXPECT_LT(seen.size(), kept + page);
    EXPECT_EQ(data.compare(0, kept, seen, 0, kept), 0);
  }
}

// The handler keeps to its own faults: any other SIGBUS, a fault or a
// signal sent, still ends the process as the signal does.
TEST(UseMappedDeathTest, OtherBusErrorsStillEndTheProcess) {
  if (!CanUseMapped()) GTEST_SKIP() << "this build reads every file (ThreadSanitizer)";
  test::RunDeathTestsInAFreshProcess();
  TempDir dir;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string data = NonRepeating(4 * page);
  EXPECT_EXIT(
      {
        MappedFile file(dir / "f", data);
        std::string seen;
        UseMapped(file.bytes(), data.size(), Append, &seen);  // the handler is in place
        if (ftruncate(file.fd(), 0) != 0) _exit(3);
        const volatile char* lost = file.bytes() + 2 * page;
        (void)*lost;
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        MappedFile file(dir / "f", data);
        std::string seen;
        UseMapped(file.bytes(), data.size(), Append, &seen);
        raise(SIGBUS);
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace hashsum
