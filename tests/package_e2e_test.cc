// SPDX-License-Identifier: Apache-2.0
// `cpack` run on the build tree, and its two packages checked without
// installing them: the Debian package's file list and fields, then both
// packages unpacked into a temporary folder, where the command names must be
// hard links of one stripped executable, apart from bin, and the program
// must work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "build_tree.h"
#include "digest/catalogue.h"
#include "known_answers.h"
#include "process_runner.h"

namespace hashsum::test {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc".
const std::string kAbcSha256 = KnownAnswerFor("sha256sum").abc;

bool OnPath(const std::string& tool) {
  return Shell("command -v \"$1\" >/dev/null", {tool}).exit_code == 0;
}

// The one file in `dir` whose name ends in `suffix`, or empty.
std::string OnlyFileEndingIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.size() > suffix.size() && name.ends_with(suffix)) found.push_back(e.path());
  }
  EXPECT_EQ(found.size(), 1u) << suffix;
  return found.size() == 1 ? found[0] : "";
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What a package holds below its prefix, directories left out.
std::vector<std::string> ExpectedFiles() {
  std::vector<std::string> files = {"bin/hashsum", "libexec/hashsum/man/man1/hashsum.1",
                                    "share/man/man1/hashsum.1"};
  for (const HashName& h : HashNames) {
    files.push_back("libexec/hashsum/bin/" + std::string(h.name));
    files.push_back("libexec/hashsum/man/man1/" + std::string(h.name) + ".1");
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Everything below `root` but directories, relative to it, sorted.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// `root` is the prefix as unpacked from a package.
void ExpectPackagedTree(const std::string& root) {
  EXPECT_EQ(Files(root), ExpectedFiles());

  struct stat exe {};
  ASSERT_EQ(::lstat((root + "/bin/hashsum").c_str(), &exe), 0);
  EXPECT_EQ(exe.st_nlink, HashNames.size() + 1);
  for (const HashName& h : HashNames) {
    const std::string path = root + "/libexec/hashsum/bin/" + std::string(h.name);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_ino, exe.st_ino) << path;
  }

  // The build tree's copy keeps its debugging information; this one not.
  const RunResult sections = Shell("exec readelf -S -W \"$1\"", {root + "/bin/hashsum"});
  EXPECT_EQ(sections.exit_code, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos);

  TempDir work;
  WriteFile(work / "abc.txt", "abc");
  const std::vector<std::vector<std::string>> runs = {
      {root + "/bin/hashsum", "hashsum", "sha256sum", "abc.txt"},
      {root + "/libexec/hashsum/bin/sha256sum", "sha256sum", "abc.txt"},
  };
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[0]);
    RunSpec cmd;
    cmd.exe = run[0];
    cmd.argv.assign(run.begin() + 1, run.end());
    cmd.cwd = work.path();
    const RunResult r = Run(cmd);
    EXPECT_EQ(r.out, kAbcSha256 + "  abc.txt\n");
    EXPECT_EQ(r.exit_code, 0);
  }
}

// The Debian package's data as `dpkg-deb --contents` lists it: the files
// below /usr are exactly the expected ones (so none of the system's digest
// commands or their pages, usr/bin/sha256sum, usr/share/man/man1/
// sha256sum.1.gz...), and the ten names of the executable are stored as one
// file and nine hard links to it.
void ExpectDebianContents(const std::string& deb) {
  const RunResult listed = Shell("exec dpkg-deb --contents \"$1\"", {deb});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> files;
  int regular = 0, links = 0;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = Words(line);
    ASSERT_GE(w.size(), 6u) << line;
    if (w[0][0] == 'd') continue;
    ASSERT_EQ(w[5].rfind("./usr/", 0), 0u) << line;
    const std::string path = w[5].substr(6);
    files.push_back(path);
    if (path != "bin/hashsum" && path.rfind("libexec/hashsum/bin/", 0) != 0) continue;
    if (w[0][0] == '-') ++regular;
    if (w[0][0] == 'h') {
      ++links;
      ASSERT_EQ(w.size(), 9u) << line;  // ... PATH link to TARGET
      EXPECT_TRUE(w[8] == "./usr/bin/hashsum" || w[8].rfind("./usr/libexec/hashsum/bin/", 0) == 0)
          << line;
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, ExpectedFiles());
  EXPECT_EQ(regular, 1);
  EXPECT_EQ(links, static_cast<int>(HashNames.size()));
}

// Maintainer from the contact settings, version from the project, and the
// dependencies of the way the executable was linked: none when it needs no
// shared library, else libc and, for a shared libcrypto, libssl.
void ExpectDebianFields(const std::string& deb, const std::string& unpacked_exe) {
  auto field = [&](const std::string& name) {
    const RunResult r = Shell("exec dpkg-deb --field \"$1\" \"$2\"", {deb, name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  };
  EXPECT_EQ(field("Package"), "hashsum");
  EXPECT_EQ(field("Version"), CacheValue("CMAKE_PROJECT_VERSION"));
  EXPECT_NE(field("Maintainer").find(std::string("<") + HASHSUM_EMAIL + ">"), std::string::npos);

  const RunResult needed = Shell("objdump -p \"$1\" | sed -n 's/^ *NEEDED *//p'", {unpacked_exe});
  ASSERT_EQ(needed.exit_code, 0) << needed.err;
  const std::string depends = field("Depends");
  SCOPED_TRACE("NEEDED: " + needed.out + "Depends: " + depends);
  if (needed.out.empty()) {
    EXPECT_EQ(depends, "");
  } else {
    EXPECT_NE(depends.find("libc6"), std::string::npos);
    EXPECT_EQ(needed.out.find("libcrypto.so") != std::string::npos,
              depends.find("libssl3") != std::string::npos);
  }
}

// One cpack run makes both packages: building them is the slow part.
TEST(PackageE2ETest, DebianPackageAndArchiveKeepTheNamesApartAsHardLinks) {
  if (!OnPath("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  TempDir t;
  const RunResult built =
      Shell("exec cpack --config \"$1/CPackConfig.cmake\" -B \"$2\" -G 'DEB;TGZ'",
            {BuildDir(), t / "out"});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

  const std::string deb = OnlyFileEndingIn(t / "out", ".deb");
  ASSERT_FALSE(deb.empty());
  ExpectDebianContents(deb);
  const RunResult unpacked = Shell("exec dpkg-deb -x \"$1\" \"$2\"", {deb, t / "deb"});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  {
    SCOPED_TRACE("Debian package");
    ExpectPackagedTree(t / "deb/usr");
    ExpectDebianFields(deb, t / "deb/usr/bin/hashsum");
  }

  const std::string tgz = OnlyFileEndingIn(t / "out", ".tar.gz");
  ASSERT_FALSE(tgz.empty());
  fs::create_directory(t / "tgz");
  const RunResult untarred = Shell("exec tar -xzf \"$1\" -C \"$2\"", {tgz, t / "tgz"});
  ASSERT_EQ(untarred.exit_code, 0) << untarred.err;
  {
    SCOPED_TRACE(".tar.gz");
    const std::string top = fs::path(tgz).filename().string();
    ExpectPackagedTree(t / "tgz/" + top.substr(0, top.size() - 7));
  }
}

}  // namespace
}  // namespace hashsum::test
