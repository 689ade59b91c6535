// SPDX-License-Identifier: Apache-2.0
#include "main/command_name.h"

#include <gtest/gtest.h>

#include <string>

namespace hashsum {
namespace {

TEST(CommandNameTest, BaseNameWithoutExtension) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"sha256sum", "sha256sum"},
      {"sha256sum.exe", "sha256sum"},
      {"md5sum.old.bin", "md5sum.old"},
      {"md5sum.", "md5sum"},
      {".md5sum", ""},
      {".", ""},
      {"..", "."},
      {"", ""},  // the empty path's base name is "." and loses it as an extension
      {"/", "/"},
      {"///", "/"},
      {"/usr/bin/sha1sum", "sha1sum"},
      {"/usr/bin/sha1sum/", "sha1sum"},
      {"/usr/bin/sha1sum//", "sha1sum"},
      {"/opt/sha512sum.bak", "sha512sum"},
      {"a.b/c", "c"},
      {"a.b/c.d", "c"},
      {"./sha3sum256", "sha3sum256"},
      {"SHA512SUM", "SHA512SUM"},
      {"dir/.hidden.exe", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandNameFromPath(c.path), c.expected) << "path: \"" << c.path << "\"";
  }
}

TEST(CommandNameTest, RunningExecutableIsNamedByItsOwnPath) {
#ifdef HASHSUM_NAME_FROM_ARGV0
  GTEST_SKIP() << "this system records no executable name: argv[0] stands in for it";
#endif
  // The test binary is started under its own file name, whatever argv[0] says.
  EXPECT_EQ(GetFileName(ExecutablePath("md5sum")), "hashsum_tests");
}

}  // namespace
}  // namespace hashsum
