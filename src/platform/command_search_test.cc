// SPDX-License-Identifier: Apache-2.0
#include "platform/command_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/system.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

// The rule over a fake file system: the paths in `executables` are the
// files exec would accept; every other path is not.
TEST(SearchCommand, Table) {
  const std::set<std::string> executables = {"/usr/bin/md5sum", "/opt/bin/md5sum", "./sha1sum",
                                             "bin/sha1sum", "/usr/bin//sha256sum"};
  std::vector<std::string> asked;
  const auto is_executable = [&](const std::string& path) {
    asked.push_back(path);
    return executables.count(path) != 0;
  };
  struct Case {
    const char* argv0;
    const char* path;  // null: PATH unset
    const char* found;
  } cases[] = {
      {"md5sum", "/usr/bin:/opt/bin", "/usr/bin/md5sum"},
      {"md5sum", "/opt/bin:/usr/bin", "/opt/bin/md5sum"},  // the first match wins
      {"md5sum", "/nowhere:/opt/bin", "/opt/bin/md5sum"},
      {"md5sum", "/nowhere", ""},
      {"md5sum", nullptr, ""},
      {"md5sum", "", ""},
      {"sha1sum", "/usr/bin::/opt/bin", "./sha1sum"},  // empty: the working directory
      {"sha1sum", "/usr/bin:", "./sha1sum"},
      {"sha1sum", ":/usr/bin", "./sha1sum"},
      {"sha1sum", "bin", "bin/sha1sum"},  // relative, made absolute later
      {"sha256sum", "/usr/bin/", "/usr/bin//sha256sum"},
      {"", "/usr/bin", ""},
      // A slash: the path as given, found or not, PATH unread.
      {"/x/md5sum", "/usr/bin", "/x/md5sum"},
      {"./md5sum", nullptr, "./md5sum"},
      {"sub/md5sum", "/usr/bin", "sub/md5sum"},
  };
  for (const Case& c : cases) {
    asked.clear();
    EXPECT_EQ(SearchCommand(c.argv0, c.path, is_executable), c.found)
        << c.argv0 << " on " << (c.path ? c.path : "(unset)");
    if (std::string(c.argv0).find('/') != std::string::npos) {
      EXPECT_TRUE(asked.empty()) << c.argv0;
    }
  }
}

// The real test: what a shell would run.
TEST(IsExecutableFile, OnlyRegularFilesThatMayBeExecuted) {
  const test::TempDir dir;
  test::WriteFile(dir / "run", "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir / "run").c_str(), 0755), 0);
  test::WriteFile(dir / "plain", "x");
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  EXPECT_TRUE(IsExecutableFile(dir / "run"));
  EXPECT_FALSE(IsExecutableFile(dir / "folder"));  // searchable, but no program
  EXPECT_FALSE(IsExecutableFile(dir / "missing"));
  EXPECT_FALSE(IsExecutableFile(dir / "plain"));  // no execute bit, not even for root

  const std::string path = dir / "folder:" + dir.path();
  EXPECT_EQ(SearchCommand("run", path.c_str(), IsExecutableFile), dir / "run");
  EXPECT_EQ(SearchCommand("folder", path.c_str(), IsExecutableFile), "");
}

// The processors online bound those this process may use.
TEST(OnlineCpuCount, BoundsTheUsableCount) {
  EXPECT_GE(OnlineCpuCount(), 1);
  EXPECT_LE(UsableCpuCount(), OnlineCpuCount());
}

}  // namespace
}  // namespace hashsum
