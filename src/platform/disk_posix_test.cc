// SPDX-License-Identifier: Apache-2.0
// The real disk, checked against the system it was built for.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hashsum
