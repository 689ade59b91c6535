// SPDX-License-Identifier: Apache-2.0
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "scoped_env.h"

namespace hashsum::test {
namespace {

namespace fs = std::filesystem;

fs::perms Mode(const std::string& path) { return fs::symlink_status(path).permissions(); }

TEST(TempDir, MadeUnderTmpdirAndRemovedWholeWithoutFollowingLinks) {
  TempDir tmpdir;
  TempDir outside;  // reached from inside through links only
  WriteFile(outside / "kept", "x");
  ASSERT_EQ(mkdir((outside / "shut").c_str(), 0), 0);
  ASSERT_EQ(chmod(outside.path().c_str(), 0500), 0);
  std::string made;
  {
    ScopedEnv env("TMPDIR", tmpdir.path().c_str());
    TempDir dir;
    made = dir.path();
    EXPECT_EQ(made.rfind(tmpdir.path() + "/", 0), 0u) << made;
    // Folders the test took every right from, one inside the other.
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "a/b").c_str(), 0700), 0);
    WriteFile(dir / "a/b/file", "x");
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "a/out").c_str()), 0);
    ASSERT_EQ(symlink((outside / "shut").c_str(), (dir / "shut").c_str()), 0);
    ASSERT_EQ(chmod((dir / "a/b").c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << made;
  EXPECT_TRUE(fs::is_empty(tmpdir.path()));
  // What the links led to is untouched, its modes too.
  EXPECT_TRUE(fs::exists(outside / "kept"));
  EXPECT_EQ(Mode(outside.path()), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(Mode(outside / "shut"), fs::perms::none);
}

// /proc is a folder in which nobody, root included, can make one.
TEST(TempDir, NoFolderMadeIsAnError) {
  if (!std::filesystem::is_directory("/proc/self")) GTEST_SKIP() << "this system has no /proc";
  ScopedEnv env("TMPDIR", "/proc");
  EXPECT_THROW(TempDir(), std::system_error);
}

}  // namespace
}  // namespace hashsum::test
