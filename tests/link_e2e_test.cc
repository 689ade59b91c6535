// SPDX-License-Identifier: Apache-2.0
// How the executable under test was linked, read off its ELF headers: full
// RELRO with immediate binding wherever the hardening flags apply, and the
// form the build asked for. A link option undone by another on the same
// line (a -pie after -static-pie gives a dynamically linked program) shows
// here and nowhere else.
#include <gtest/gtest.h>

#include <string>

#include "build_tree.h"
#include "process_runner.h"

namespace hashsum::test {
namespace {

struct Elf {
  std::string headers;  // readelf -h -l -d
  bool Has(const std::string& text) const { return headers.find(text) != std::string::npos; }
};

TEST(LinkE2ETest, ExecutableIsLinkedAsConfiguredWithFullRelro) {
  const RunResult r = Shell(
      "command -v readelf >/dev/null || exit 77; exec readelf -h -l -d -W \"$1\"", {BinaryPath()});
  if (r.exit_code == 77) GTEST_SKIP() << "readelf is not installed";
  if (r.exit_code != 0) GTEST_SKIP() << "not an ELF executable: " << r.err;
  const Elf elf{r.out};
  const bool sanitized =
      CacheValue("HASHSUM_SANITIZE") == "ON" || CacheValue("HASHSUM_TSAN") == "ON";
  if (!sanitized) {
    EXPECT_TRUE(elf.Has("GNU_RELRO")) << r.out;
    // Binding is immediate; a static executable at a fixed address has
    // nothing to bind.
    if (elf.Has("Dynamic section")) {
      EXPECT_TRUE(elf.Has("BIND_NOW") || elf.Has("Flags: NOW")) << r.out;
    }
  }
  const bool position_independent = elf.Has("DYN (");
  if (CacheValue("HASHSUM_STATIC") == "ON" && !sanitized) {
    EXPECT_FALSE(elf.Has("program interpreter")) << r.out;
    EXPECT_FALSE(elf.Has("(NEEDED)")) << r.out;
    // Where the linker cannot, a static executable stays at a fixed address.
    EXPECT_EQ(position_independent, CacheValue("HASHSUM_STATIC_PIE") == "ON" &&
                                        CacheValue("HASHSUM_HAS_STATIC_PIE") == "1")
        << r.out;
  } else {
    EXPECT_TRUE(elf.Has("(NEEDED)")) << r.out;
    EXPECT_TRUE(position_independent) << r.out;
  }
}

}  // namespace
}  // namespace hashsum::test
