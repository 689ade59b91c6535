// SPDX-License-Identifier: Apache-2.0
#include "install/install.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "install_lines.h"

namespace hashsum {
namespace {

// Answers Stat from a fixed set of directories and records every link asked
// for. LStat always fails, so code that does not follow links finds nothing.
class FakeDisk final : public test::FailingDisk {
 public:
  // Compared byte for byte, so a directory is found only when the path asked for is already
  // cleaned and has no trailing slash.
  std::set<std::string> dirs;
  std::set<std::string> files;
  std::set<std::string> refused;  // link paths whose creation fails
  // Holds misses as well as hits, in call order, which lets a test demand one exact query.
  std::vector<std::string> stat_calls;
  std::vector<std::pair<std::string, std::string>> links;  // (target, link)

  // `dirs` is consulted before `files`, so a path in both counts as a directory.
  PathStatus Stat(const std::string& path) override {
    stat_calls.push_back(path);
    if (dirs.count(path) != 0) return {true, true};
    if (files.count(path) != 0) return {true, false};
    return {};
  }
  // The attempt is recorded before its outcome is decided, so `links` also holds refused ones. An
  // empty target fails here, which the empty executable path test relies on.
  bool HardLink(const std::string& target, const std::string& link) override {
    links.emplace_back(target, link);
    return !target.empty() && refused.count(link) == 0;
  }
};

using test::CaptureSink;

// Spelled out rather than taken from the table, so a reordered or renamed
// table shows up here.
const std::vector<std::string> kNames = {"md5sum",     "sha1sum",    "sha256sum",
                                         "sha384sum",  "sha512sum",  "sha3sum224",
                                         "sha3sum256", "sha3sum384", "sha3sum512"};

// `Ok("")` is a success that carries an empty path, and InstallShortcut treats it differently from
// `Failed()`.
PathResult Ok(std::string path) { return {std::move(path), true}; }
PathResult Failed() { return {"", false}; }

using test::Made;
using test::NotMade;

// Links, queries and lines pile up over the fixture's life, so table tests build a new one for
// each case.
struct Fixture {
  FakeDisk disk;
  CaptureSink out;
  void Install(const std::string& dir, const PathResult& exe, const PathResult& cwd) {
    // The lambda borrows `cwd` but returns a copy; InstallShortcut calls it at most once, and only
    // for a relative `dir`.
    InstallShortcut(dir, disk, out, exe, [&] { return cwd; });
  }
};

TEST(InstallShortcutTest, LinksEveryNameInTableOrderWithExactMessages) {
  Fixture f;
  f.disk.dirs = {"/usr/local/bin"};
  f.Install("/usr/local/bin", Ok("/opt/hs/hashsum"), Failed());

  // Fatal checks, because the loop below indexes both vectors by position in kNames.
  ASSERT_EQ(f.out.lines.size(), kNames.size());
  ASSERT_EQ(f.disk.links.size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(f.disk.links[i].first, "/opt/hs/hashsum");
    EXPECT_EQ(f.disk.links[i].second, "/usr/local/bin/" + kNames[i]);
    EXPECT_EQ(f.out.lines[i], Made("/usr/local/bin/" + kNames[i], "/opt/hs/hashsum"));
  }
  // Written out in bytes without the `Made` helper, so a mistake in the helper cannot hide a
  // changed message.
  EXPECT_EQ(f.out.lines[0],
            "\xE4\xB8\xBA /usr/local/bin/md5sum\t<<===>>\t/opt/hs/hashsum "
            "\xE5\x88\x9B\xE5\xBB\xBA\xE4\xBA\x86\xE7\xA1\xAC\xE9\x93\xBE\xE6\x8E\xA5\n");
}

TEST(InstallShortcutTest, FailingLinkReportsItselfAndTheRestGoOn) {
  Fixture f;
  f.disk.dirs = {"/bin"};
  // Positions 2 and 8 of kNames: one failure with links still to come after it, and one on the
  // last name.
  f.disk.refused = {"/bin/sha256sum", "/bin/sha3sum512"};
  f.Install("/bin", Ok("/x/hashsum"), Failed());

  ASSERT_EQ(f.out.lines.size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string link = "/bin/" + kNames[i];
    const bool refused = f.disk.refused.count(link) != 0;
    EXPECT_EQ(f.out.lines[i], refused ? NotMade(link, "/x/hashsum") : Made(link, "/x/hashsum"));
  }
  EXPECT_EQ(f.out.lines[2],
            "\xE4\xB8\xBA /bin/sha256sum\t<<===>>\t/x/hashsum "
            "\xE5\x88\x9B\xE5\xBB\xBA\xE9\x93\xBE\xE6\x8E\xA5\xE9\x94\x99\xE8\xAF\xAF\n");
}

// How the argument becomes the directory that is queried and linked into.
TEST(InstallShortcutTest, DirectoryIsMadeAbsoluteAndCleaned) {
  struct Case {
    std::string dir;
    std::string cwd;
    std::string queried;     // what Stat is asked about
    std::string first_link;  // where md5sum goes
  };
  // A relative `dir` is joined before cleaning: "sub/../bin" under "/home/u" becomes
  // "/home/u/sub/../bin", then "/home/u/bin". The root already ends in a slash and gets no second
  // one, hence "/md5sum".
  const Case cases[] = {
      {"/", "/ignored", "/", "/md5sum"},
      {"//", "/ignored", "/", "/md5sum"},
      {"/usr//local/./bin/", "/ignored", "/usr/local/bin", "/usr/local/bin/md5sum"},
      {"/usr/../../bin", "/ignored", "/bin", "/bin/md5sum"},
      {"sub/../bin", "/home/u", "/home/u/bin", "/home/u/bin/md5sum"},
      {".", "/home/u", "/home/u", "/home/u/md5sum"},
      {"..", "/home/u", "/home", "/home/md5sum"},
      {"../../..", "/home/u", "/", "/md5sum"},
      {"bin", "/", "/bin", "/bin/md5sum"},
      // A PWD-style working directory is used as it stands, apart from cleaning.
      {"out/", "/link/to/work", "/link/to/work/out", "/link/to/work/out/md5sum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dir=" + c.dir + " cwd=" + c.cwd);
    Fixture f;
    f.disk.dirs = {c.queried};
    f.Install(c.dir, Ok("/e/hashsum"), Ok(c.cwd));
    // One query only, without a trailing slash, since the slash is added after Stat.
    ASSERT_EQ(f.disk.stat_calls, std::vector<std::string>{c.queried});
    ASSERT_EQ(f.out.lines.size(), kNames.size());
    EXPECT_EQ(f.out.lines[0], Made(c.first_link, "/e/hashsum"));
  }
}

TEST(InstallShortcutTest, AbsoluteDirectoryNeedsNoWorkingDirectory) {
  Fixture f;
  f.disk.dirs = {"/d"};
  bool asked = false;
  InstallShortcut("/d", f.disk, f.out, Ok("/e/hashsum"), [&] {
    asked = true;
    return Failed();
  });
  EXPECT_FALSE(asked);
  EXPECT_EQ(f.out.lines.size(), kNames.size());
}

TEST(InstallShortcutTest, SilentWhenNothingCanBeLinked) {
  struct Case {
    std::string what;
    std::string dir;
    PathResult exe;
    PathResult cwd;
  };
  // Each row leaves a single reason to stop. In the second, joining the failed result's empty path
  // with "d" would give "/d", a listed directory, so only the check of `ok` keeps it silent.
  const Case cases[] = {
      {"executable path unknown", "/d", Failed(), Ok("/")},
      {"working directory unknown", "d", Ok("/e/hashsum"), Failed()},
      {"argument is a regular file", "/f", Ok("/e/hashsum"), Ok("/")},
      {"argument names nothing", "/missing", Ok("/e/hashsum"), Ok("/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.disk.dirs = {"/d"};
    f.disk.files = {"/f"};
    f.Install(c.dir, c.exe, c.cwd);
    EXPECT_TRUE(f.out.lines.empty());
    // Silence alone would not show that no link was attempted.
    EXPECT_TRUE(f.disk.links.empty());
  }
}

// No recorded name is no failure: every name is tried and reported, with an
// empty executable path in the message.
TEST(InstallShortcutTest, EmptyExecutablePathReportsNineFailures) {
  Fixture f;
  f.disk.dirs = {"/d"};
  f.Install("/d", Ok(""), Ok("/"));
  ASSERT_EQ(f.out.lines.size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(f.out.lines[i], NotMade("/d/" + kNames[i], ""));
  }
}

}  // namespace
}  // namespace hashsum
