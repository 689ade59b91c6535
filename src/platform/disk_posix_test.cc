// SPDX-License-Identifier: Apache-2.0
// The real disk, checked against the system it was built for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/disk.h"
#include "platform/system.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

// Opening ahead of a file's turn never waits: not for a named pipe's writer
// (a file replaced by a pipe since its status was read), nor for anything
// else; and the descriptor is not inherited by programs started later.
TEST(SystemDisk, OpeningAheadNeverWaits) {
  test::TempDir dir;
  test::WriteFile(dir / "regular", "abc");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);  // no writer: a waiting open would hang
  for (const std::string& path : {dir / "regular", dir / "pipe"}) {
    const OpenResult file = SystemDisk().OpenReadNoWait(path);
    ASSERT_GE(file.fd, 0) << path;
    EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_ACCMODE, O_RDONLY) << path;
    EXPECT_NE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << path;
    SystemDisk().Close(file.fd);
  }
  EXPECT_EQ(SystemDisk().OpenReadNoWait(dir / "missing").error, ENOENT);
}

// The read-soon hint changes nothing that is read: not the bytes, not the
// offset, whatever the range (past the end, empty), and on a descriptor
// that is no regular file it is simply not taken.
TEST(SystemDisk, HintChangesNothingThatIsRead) {
  test::TempDir dir;
  std::string bytes(300 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  test::WriteFile(dir / "f", bytes);
  const OpenResult file = SystemDisk().OpenRead(dir / "f");
  ASSERT_GE(file.fd, 0);
  std::string seen(bytes.size() + 1, '\0');
  ASSERT_EQ(SystemDisk().Read(file.fd, seen.data(), 1000), 1000);
  SystemDisk().WillRead(file.fd, 0, bytes.size());
  SystemDisk().WillRead(file.fd, bytes.size(), 1 << 20);
  SystemDisk().WillRead(file.fd, 5000, 0);
  size_t got = 1000;
  for (long n; (n = SystemDisk().Read(file.fd, seen.data() + got, seen.size() - got)) > 0;) {
    got += static_cast<size_t>(n);
  }
  seen.resize(got);
  EXPECT_TRUE(seen == bytes);
  SystemDisk().Close(file.fd);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "xy", 2), 2);
  SystemDisk().WillRead(pipe_ends[0], 0, 2);
  char two[2];
  EXPECT_EQ(SystemDisk().Read(pipe_ends[0], two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "xy");
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// Reads of what is in memory take the bytes a plain read would, from the
// same offset, which they move on; where the bytes are not in, they wait
// for nothing and move nothing. A file just written is in memory on the
// systems that can tell; elsewhere the reads are plain ones.
TEST(SystemDisk, ReadsOfWhatIsInMemoryAreReadsFromTheOffset) {
  test::TempDir dir;
  std::string bytes(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 257);
  test::WriteFile(dir / "f", bytes);
  const OpenResult file = SystemDisk().OpenRead(dir / "f");
  ASSERT_GE(file.fd, 0);
  std::string seen(bytes.size() + 1, '\0');
  size_t got = 0;
  for (int k = 0;; ++k) {
    // Within the buffer: an emulator checks the whole of it, not only what
    // a read fills.
    const size_t want = std::min<size_t>(k % 2 == 0 ? 5000 : 70000, seen.size() - got);
    const long n = k % 3 == 2 ? SystemDisk().Read(file.fd, seen.data() + got, want)
                              : SystemDisk().ReadIfInMemory(file.fd, seen.data() + got, want);
    if (n < 0 && errno == EAGAIN) continue;
    ASSERT_GE(n, 0) << errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  seen.resize(got);
  EXPECT_TRUE(seen == bytes);
  SystemDisk().Close(file.fd);
}

// Widening a pipe changes nothing that is read, and a descriptor that is no
// pipe is left as it was; where the system can, the pipe then holds as much
// as asked, so that a writer need not wait for a reader after every 64 KiB.
TEST(SystemDisk, WideningAPipeChangesNothingThatIsRead) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "ab", 2), 2);
  SystemDisk().WidenPipe(ends[0], 1024 * 1024);
#ifdef F_GETPIPE_SZ
  // Up to the system's limit for this user (1 MiB by default).
  EXPECT_GT(fcntl(ends[0], F_GETPIPE_SZ), 64 * 1024);
#endif
  ASSERT_EQ(write(ends[1], "cd", 2), 2);
  char four[4];
  EXPECT_EQ(SystemDisk().Read(ends[0], four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "abcd");
  close(ends[0]);
  close(ends[1]);

  const test::TempDir dir;
  test::WriteFile(dir / "f", "file");
  const OpenResult file = SystemDisk().OpenRead(dir / "f");
  ASSERT_GE(file.fd, 0);
  SystemDisk().WidenPipe(file.fd, 1024 * 1024);
  EXPECT_EQ(SystemDisk().Read(file.fd, four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "file");
  SystemDisk().Close(file.fd);
}

// A fresh pipe takes at least what PipeBytes says it holds before its writer
// has to wait, so that a read can bring that much; widened, it says more.
TEST(SystemDisk, PipeHoldsWhatItIsSaidToHold) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const size_t said = SystemDisk().PipeBytes(ends[0]);
  EXPECT_GE(said, size_t{512});
  const std::string page(4096, 'p');
  size_t held = 0;
  for (ssize_t n; (n = write(ends[1], page.data(), page.size())) > 0;) {
    held += static_cast<size_t>(n);
  }
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_GE(held, said);
  SystemDisk().WidenPipe(ends[0], 1024 * 1024);
#ifdef F_SETPIPE_SZ
  EXPECT_GT(SystemDisk().PipeBytes(ends[0]), said);
#endif
  close(ends[0]);
  close(ends[1]);
  // No pipe: what a pipe holds by default.
  EXPECT_EQ(SystemDisk().PipeBytes(-1), DefaultPipeBytes());
}

// A thread given a descriptor table of its own no longer sees what others
// opened, and disturbs nothing of theirs when it takes the same number; it
// keeps the standard three, and the threads it starts share its table (a
// file's reading on a thread of its own uses the opener's descriptor).
TEST(SeparateDescriptorTable, ThreadsDescriptorsAreItsOwn) {
  test::TempDir dir;
  test::WriteFile(dir / "others", "o");
  test::WriteFile(dir / "own", "w");
  // Past the standard three, whichever of them is closed.
  const int opened = open((dir / "others").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const int others = opened >= 3 ? opened : fcntl(opened, F_DUPFD_CLOEXEC, 3);
  if (others != opened) close(opened);
  ASSERT_GE(others, 3);
  struct stat others_status {
  }, own_status{};
  ASSERT_EQ(fstat(others, &others_status), 0);
  // The standard three as the test found them (one may be closed).
  bool standard[3];
  for (int fd = 0; fd < 3; ++fd) standard[fd] = fcntl(fd, F_GETFD) != -1;
  bool separated = false, others_unseen = false, standard_kept = true, shared = false;
  std::thread([&] {
    separated = SeparateDescriptorTable();
    if (!separated) return;
    others_unseen = fcntl(others, F_GETFD) == -1 && errno == EBADF;
    for (int fd = 0; fd < 3; ++fd) standard_kept &= (fcntl(fd, F_GETFD) != -1) == standard[fd];
    // The thread's own file under the number the others use for theirs.
    const int own = open((dir / "own").c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || fstat(own, &own_status) != 0 || dup2(own, others) != others) return;
    std::thread([&] {
      struct stat seen;
      shared = fstat(others, &seen) == 0 && seen.st_ino == own_status.st_ino;
    }).join();
    close(others);
    close(own);
  }).join();
  if (!separated) {
    close(others);
    GTEST_SKIP() << "no thread gets a descriptor table of its own here (the system has none, or "
                    "the race detector keeps one record of descriptors for the process)";
  }
  EXPECT_TRUE(others_unseen);
  EXPECT_TRUE(standard_kept);
  EXPECT_TRUE(shared);
  struct stat after;
  ASSERT_EQ(fstat(others, &after), 0);
  EXPECT_EQ(after.st_ino, others_status.st_ino);
  EXPECT_NE(after.st_ino, own_status.st_ino);
  close(others);
}

}  // namespace
}  // namespace hashsum
