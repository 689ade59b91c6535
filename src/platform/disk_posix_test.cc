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

// A directory opens for reading everywhere; where the disk says its read
// fails (and so skips the status query), it must fail, or a directory
// would be digested like a file. Its status tells it everywhere.
TEST(SystemDisk, DirectoryReadFailsWhereTheDiskSaysSo) {
  const test::TempDir dir;
  test::WriteFile(dir / "entry", "abc");
  Disk& disk = SystemDisk();
  const OpenResult opened = disk.OpenRead(dir.path());
  ASSERT_GE(opened.fd, 0) << opened.error;
  EXPECT_TRUE(disk.FStat(opened.fd).is_dir);
  char buf[4096];
  const long n = disk.Read(opened.fd, buf, sizeof buf);
  disk.Close(opened.fd);
  if (disk.DirectoryReadFails()) {
    EXPECT_LT(n, 0);
  }
}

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

}  // namespace
}  // namespace hashsum
