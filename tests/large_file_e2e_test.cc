// SPDX-License-Identifier: Apache-2.0
// A file larger than any 32-bit offset reaches, and files the system does
// not hold in memory, through the built executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chunky_disk.h"
#include "digest/catalogue.h"
#include "platform/disk.h"
#include "process_runner.h"
#include "str_hash.h"
#include "temp_dir.h"

namespace hashsum::test {
namespace {

struct Mark {
  uint64_t offset;
  std::string bytes;
};

// 5 GiB, sparse: zeros but for a few marks, one just past 4 GiB and one at
// the end, so that an offset that wraps at 2 or 4 GiB changes the digest.
constexpr uint64_t kSize = uint64_t{5} << 30;
const std::vector<Mark> kMarks = {
    {0, "head"}, {(uint64_t{4} << 30) + 1, "just past 4 GiB"}, {kSize - 4, "tail"}};

// The file's bytes, a megabyte at a time, for the reference digest.
class SparseBytes {
 public:
  std::string_view Next() {
    if (at_ == kSize) return {};
    const uint64_t size = std::min<uint64_t>(kSize - at_, buffer_.size());
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    for (const Mark& m : kMarks) {
      for (size_t i = 0; i < m.bytes.size(); ++i) {
        if (m.offset + i >= at_ && m.offset + i < at_ + size) {
          buffer_[static_cast<size_t>(m.offset + i - at_)] = m.bytes[i];
        }
      }
    }
    at_ += size;
    return {buffer_.data(), static_cast<size_t>(size)};
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
  uint64_t at_ = 0;
};

// Why the file at `path` cannot be read right through a mapping here, or
// nothing. qemu's user mode maps a 32-bit program's file at its offset
// modulo 4 GiB; the test program runs under the same emulator, so it asks
// for the page of the mark past 4 GiB itself.
const char* WhyNoMappingPast4GiB([[maybe_unused]] const std::string& path) {
#ifdef HASHSUM_TEST_EMULATOR
  const Mark& mark = kMarks[1];
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = mark.offset / page * page;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* at = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  close(fd);
  if (at == MAP_FAILED) return "the emulator maps no file past 4 GiB";
  const std::string_view seen(
      static_cast<const char*>(at) + static_cast<size_t>(mark.offset - start), mark.bytes.size());
  const bool right = seen == mark.bytes;
  munmap(at, page);
  if (!right) return "the emulator maps a file past 4 GiB from the wrong offset";
#endif
  return nullptr;
}

TEST(LargeFile, FiveGiBSparseFileGivesTheLibrarysDigest) {
  TempDir dir;
  const std::string path = dir / "large";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const Mark& m : kMarks) {
    ASSERT_EQ(pwrite(fd, m.bytes.data(), m.bytes.size(), static_cast<off_t>(m.offset)),
              static_cast<ssize_t>(m.bytes.size()))
        << std::strerror(errno);
  }
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  ASSERT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  // Only the marks' blocks are on disk; a file system that filled the gaps
  // would need 5 GiB of space.
  if (static_cast<uint64_t>(st.st_blocks) * 512 > (uint64_t{64} << 20)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
  }
  if (const char* why = WhyNoMappingPast4GiB(path)) GTEST_SKIP() << why;

  const HashName& md5 = *LookupHashName("md5sum");
  std::string want;
  std::thread reference([&] {
    SparseBytes bytes;
    want = StreamHash(md5, [&] { return bytes.Next(); });
  });
  RunSpec cmd;
  cmd.exe = BinaryPath();
  cmd.argv = {"hashsum", "md5sum", path};
  const RunResult r = hashsum::test::Run(cmd);
  reference.join();
  ASSERT_EQ(want.size(), 32u);
  EXPECT_EQ(r.out, want + "  " + path + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// mincore's address and vector types differ between systems (void* or
// char*, unsigned char or char): taken from its declaration.
template <typename Address, typename Vector>
int CallMincore(int (*call)(Address, size_t, Vector*), void* at, size_t length,
                unsigned char* resident) {
  return call(static_cast<Address>(at), length, reinterpret_cast<Vector*>(resident));
}

// Writes the file out and asks the system to let go of its cached pages
// (this file's only; nothing else is dropped). False where the system has
// no such request, or keeps every page in memory all the same.
bool LetGoOfCachedPages(int fd, size_t size) {
#ifdef POSIX_FADV_DONTNEED
  if (fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
  // What is left in memory, told by a mapping that is never touched.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  const bool told = CallMincore(&::mincore, map, size, resident.data()) == 0;
  munmap(map, size);
  return told && std::any_of(resident.begin(), resident.end(),
                             [](unsigned char r) { return (r & 1) == 0; });
#else
  (void)fd;
  (void)size;
  return false;
#endif
}

// A file that has to come from the device, wholly or in part, gives the
// library's digest, run after run.
TEST(LargeFile, FileNotInMemoryGivesTheLibrarysDigest) {
  TempDir dir;
  const std::string path = dir / "cold";
  const std::string data = NonRepeating((size_t{21} << 20) + 1234);
  WriteFile(path, data);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const char* name : {"sha256sum", "sha3sum512", "sha256sum"}) {
    if (!LetGoOfCachedPages(fd, data.size())) {
      close(fd);
      GTEST_SKIP() << "the system keeps the temporary folder's file in memory";
    }
    RunSpec cmd;
    cmd.exe = BinaryPath();
    cmd.argv = {"hashsum", name, path};
    const RunResult r = hashsum::test::Run(cmd);
    EXPECT_EQ(r.out, StrHash(*LookupHashName(name), data) + "  " + path + "\n") << name;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  close(fd);
}

// Files of a few hundred KiB to a MiB that have to come from the device,
// from one "*", opened ahead and read while the files before them are
// digested: every line is the library's digest, in order.
TEST(LargeFile, FilesNotInMemoryGiveTheLibrarysDigests) {
  TempDir dir;
  const size_t sizes[] = {(1 << 20),     (1 << 20) - 1, 300001,    (256 << 10), 4096,
                          (1 << 20) + 1, 700000,        (1 << 20), 262143,      999999};
  std::vector<std::string> data;
  std::vector<int> fds;
  std::string want;
  for (size_t k = 0; k < std::size(sizes); ++k) {
    const std::string name = "f" + std::to_string(k);
    data.push_back(NonRepeating(sizes[k] + k).substr(k));
    WriteFile(dir / name, data.back());
    fds.push_back(open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0) << std::strerror(errno);
    want += StrHash(*LookupHashName("sha256sum"), data.back()) + "  " + name + "\n";
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!LetGoOfCachedPages(fds[k], data[k].size())) {
        for (int fd : fds) close(fd);
        GTEST_SKIP() << "the system keeps the temporary folder's files in memory";
      }
    }
    RunSpec cmd;
    cmd.exe = BinaryPath();
    cmd.argv = {"hashsum", "sha256sum", "*"};
    cmd.cwd = dir.path();
    const RunResult r = hashsum::test::Run(cmd);
    EXPECT_EQ(r.out, want) << "round " << round;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  for (int fd : fds) close(fd);
}

}  // namespace
}  // namespace hashsum::test
