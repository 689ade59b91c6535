// SPDX-License-Identifier: Apache-2.0
// The real disk, checked against the system it was built for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/disk.h"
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

}  // namespace
}  // namespace hashsum
