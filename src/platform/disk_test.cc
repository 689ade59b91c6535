// SPDX-License-Identifier: Apache-2.0
#include "platform/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

namespace hashsum {
namespace {

// Opening ahead never waits, yet the descriptor it gives reads as any other:
// a read that has to wait for data waits, and is never taken for an error.
TEST(SystemDisk, OpenedWithoutWaitingReadsWaiting) {
  test::TempDir dir;
  test::WriteFile(dir / "regular", "abc");
  // A named pipe without a writer: a waiting open would hang here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string& path : {dir / "regular", dir / "pipe"}) {
    const OpenResult file = SystemDisk().OpenReadNoWait(path);
    ASSERT_GE(file.fd, 0) << path;
    const int flags = fcntl(file.fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << path;
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << path;
    EXPECT_NE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << path;
    SystemDisk().Close(file.fd);
  }
  EXPECT_EQ(SystemDisk().OpenReadNoWait(dir / "missing").error, ENOENT);
}

}  // namespace
}  // namespace hashsum
