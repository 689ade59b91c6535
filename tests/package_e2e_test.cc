// SPDX-License-Identifier: Apache-2.0
// `cpack` run on the build tree, and its packages checked without installing
// them: the .tar.gz (every build) keeps the command names as hard links of
// one stripped executable; the Debian package (the dynamically linked build
// only) follows Debian policy, with the names as relative symbolic links,
// compressed manual pages, a copyright file and a changelog, and passes
// lintian and hardening-check. Unpacked into a temporary folder, every name
// must digest correctly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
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

bool OnPath(const std::string& tool) {
  return Shell("command -v \"$1\" >/dev/null", {tool}).exit_code == 0;
}

// Whether the executable under test loads shared libraries: the Debian
// package is made from that build only.
bool DynamicallyLinked() {
  const RunResult needed = Shell("objdump -p \"$1\" | grep -q '^ *NEEDED '", {BinaryPath()});
  return needed.exit_code == 0;
}

bool SanitizerBuild() {
  return CacheValue("HASHSUM_SANITIZE") == "ON" || CacheValue("HASHSUM_TSAN") == "ON";
}

// The packages cpack makes from the build tree into `out`, with `generators`
// (empty: the build's own choice).
RunResult MakePackages(const std::string& out, const std::string& generators) {
  return Shell("exec cpack --config \"$1/CPackConfig.cmake\" -B \"$2\" ${3:+-G \"$3\"}",
               {BuildDir(), out, generators});
}

// The files in `dir` whose names end in `suffix`.
std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.size() > suffix.size() && name.ends_with(suffix)) found.push_back(e.path());
  }
  return found;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Gunzip(const std::string& path) {
  const RunResult r = Shell("exec gzip -dc \"$1\"", {path});
  EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
  return r.out;
}

enum class Form { kArchive, kDebian };

// What a package holds below its prefix, directories left out: the
// archive as `cmake --install` makes it, the Debian package with its pages
// compressed, the copyright file instead of LICENSE (Debian systems have
// the text) and a changelog.
std::vector<std::string> ExpectedFiles(Form form) {
  const std::string page = form == Form::kDebian ? ".1.gz" : ".1";
  std::vector<std::string> files = {"bin/hashsum", "libexec/hashsum/man/man1/hashsum" + page,
                                    "share/man/man1/hashsum" + page,
                                    "share/doc/hashsum/THIRD-PARTY-NOTICES"};
  if (form == Form::kDebian) {
    files.insert(files.end(), {"share/doc/hashsum/copyright", "share/doc/hashsum/changelog.gz"});
  } else {
    files.emplace_back("share/doc/hashsum/LICENSE");
  }
  for (const HashName& h : HashNames) {
    files.push_back("libexec/hashsum/bin/" + std::string(h.name));
    files.push_back("libexec/hashsum/man/man1/" + std::string(h.name) + page);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Everything below `root` but directories, relative to it, sorted.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.push_back(e.path().lexically_relative(root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// `root` is the prefix as unpacked from a package: the names lead to one
// stripped executable (hard links in the archive, relative symbolic links
// in the Debian package), and each digests "abc" right.
void ExpectPackagedTree(const std::string& root, Form form) {
  EXPECT_EQ(Files(root), ExpectedFiles(form));

  const std::string exe = root + "/bin/hashsum";
  struct stat exe_stat {};
  ASSERT_EQ(::lstat(exe.c_str(), &exe_stat), 0);
  EXPECT_TRUE(S_ISREG(exe_stat.st_mode));
  EXPECT_EQ(exe_stat.st_nlink, form == Form::kDebian ? 1 : HashNames.size() + 1);
  for (const HashName& h : HashNames) {
    const std::string path = root + "/libexec/hashsum/bin/" + std::string(h.name);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    if (form == Form::kDebian) {
      ASSERT_TRUE(S_ISLNK(st.st_mode)) << path;
      EXPECT_EQ(fs::read_symlink(path), "../../../bin/hashsum") << path;
    } else {
      EXPECT_EQ(st.st_ino, exe_stat.st_ino) << path;
    }
  }

  // The build tree's copy keeps its debugging information; this one not.
  const RunResult sections = Shell("exec readelf -S -W \"$1\"", {exe});
  EXPECT_EQ(sections.exit_code, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos);

  TempDir work;
  WriteFile(work / "abc.txt", "abc");
  std::vector<std::vector<std::string>> runs = {
      {exe, "hashsum", "sha256sum", "abc.txt", KnownAnswerFor("sha256sum").abc}};
  for (const HashName& h : HashNames) {
    const std::string name(h.name);
    runs.push_back(
        {root + "/libexec/hashsum/bin/" + name, name, "abc.txt", KnownAnswerFor(name).abc});
  }
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[0]);
    RunSpec cmd;
    cmd.exe = run[0];
    cmd.argv.assign(run.begin() + 1, run.end() - 1);
    cmd.cwd = work.path();
    const RunResult r = Run(cmd);
    EXPECT_EQ(r.out, run.back() + "  abc.txt\n");
    EXPECT_EQ(r.exit_code, 0);
  }
}

// The Debian package's data as `dpkg-deb --contents` lists it: the files
// below /usr are exactly the expected ones (so none of the system's digest
// commands or their pages, usr/bin/sha256sum, usr/share/man/man1/
// sha256sum.1.gz...), owned by root, with one regular executable and no
// hard link.
void ExpectDebianContents(const std::string& deb) {
  const RunResult listed = Shell("exec dpkg-deb --contents \"$1\"", {deb});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> files;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = Words(line);
    ASSERT_GE(w.size(), 6u) << line;
    EXPECT_EQ(w[1], "root/root") << line;
    EXPECT_NE(w[0][0], 'h') << line;
    if (w[0][0] == 'd') continue;
    ASSERT_EQ(w[5].rfind("./usr/", 0), 0u) << line;
    files.push_back(w[5].substr(6));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, ExpectedFiles(Form::kDebian));
}

// Compressed pages, each alias a link to the page in its own manual tree;
// the copyright file in Debian's machine-readable format; the changelog's
// latest entry this version's, signed by the package's maintainer.
void ExpectDebianDocuments(const std::string& usr) {
  for (const std::string& tree : {usr + "/share/man", usr + "/libexec/hashsum/man"}) {
    EXPECT_NE(Gunzip(tree + "/man1/hashsum.1.gz").find("\n.TH HASHSUM 1 "), std::string::npos)
        << tree;
  }
  for (const HashName& h : HashNames) {
    const std::string alias = usr + "/libexec/hashsum/man/man1/" + std::string(h.name) + ".1.gz";
    EXPECT_EQ(fs::read_symlink(alias), "hashsum.1.gz") << alias;
  }
  const std::string doc = usr + "/share/doc/hashsum/";
  EXPECT_EQ(
      ReadFile(doc + "copyright")
          .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
      0u);
  const std::string changelog = Gunzip(doc + "changelog.gz");
  const std::string version = CacheValue("CMAKE_PROJECT_VERSION");
  EXPECT_EQ(changelog.rfind("hashsum (" + version + ") ", 0), 0u) << changelog;
  EXPECT_NE(changelog.find(std::string("\n -- hashsum maintainers <") + HASHSUM_EMAIL + ">  "),
            std::string::npos)
      << changelog;
  EXPECT_NE(ReadFile(doc + "THIRD-PARTY-NOTICES").find("Apache"), std::string::npos);
}

// Maintainer from the contact settings, version from the project, and the
// dependencies read off the executable: libc, and libssl3 for libcrypto.
void ExpectDebianFields(const std::string& deb) {
  auto field = [&](const std::string& name) {
    const RunResult r = Shell("exec dpkg-deb --field \"$1\" \"$2\"", {deb, name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  };
  EXPECT_EQ(field("Package"), "hashsum");
  EXPECT_EQ(field("Version"), CacheValue("CMAKE_PROJECT_VERSION"));
  EXPECT_NE(field("Maintainer").find(std::string("<") + HASHSUM_EMAIL + ">"), std::string::npos);
  const std::string depends = field("Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libssl3"), std::string::npos) << depends;
}

// The one package cpack made in `out` with the `suffix`, or empty.
std::string OnlyPackage(const std::string& out, const std::string& suffix) {
  const std::vector<std::string> found = FilesEndingIn(out, suffix);
  EXPECT_EQ(found.size(), 1u) << suffix;
  return found.size() == 1 ? found[0] : "";
}

// The build's own choice of packages: the .tar.gz always, the Debian
// package only from the dynamically linked build.
TEST(PackageE2ETest, ArchiveKeepsTheNamesAsHardLinks) {
  TempDir t;
  const RunResult built = MakePackages(t / "out", "");
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const bool deb_expected = DynamicallyLinked() && OnPath("dpkg-shlibdeps");
  EXPECT_EQ(FilesEndingIn(t / "out", ".deb").size(), deb_expected ? 1u : 0u);

  const std::string tgz = OnlyPackage(t / "out", ".tar.gz");
  ASSERT_FALSE(tgz.empty());
  fs::create_directory(t / "tgz");
  const RunResult untarred = Shell("exec tar -xzf \"$1\" -C \"$2\"", {tgz, t / "tgz"});
  ASSERT_EQ(untarred.exit_code, 0) << untarred.err;
  const std::string top = fs::path(tgz).filename().string();
  ExpectPackagedTree(t / "tgz/" + top.substr(0, top.size() - 7), Form::kArchive);
  EXPECT_NE(ReadFile(t / "tgz/" + top.substr(0, top.size() - 7) + "/share/doc/hashsum/LICENSE")
                .find("Apache License\n                           Version 2.0"),
            std::string::npos);
}

TEST(PackageE2ETest, DebianPackageFollowsPolicy) {
  TempDir t;
  if (!DynamicallyLinked()) {
    // Asked for all the same, the static build refuses, naming the way.
    const RunResult refused = MakePackages(t / "out", "DEB");
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE((refused.out + refused.err).find("-DHASHSUM_STATIC=OFF"), std::string::npos)
        << refused.out << refused.err;
    return;
  }
  if (!OnPath("dpkg-deb") || !OnPath("dpkg-shlibdeps")) {
    GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (Debian package dpkg-dev) are not installed";
  }
  const RunResult built = MakePackages(t / "out", "DEB");
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const std::string deb = OnlyPackage(t / "out", ".deb");
  ASSERT_FALSE(deb.empty());
  ExpectDebianContents(deb);
  ExpectDebianFields(deb);
  const RunResult unpacked = Shell("exec dpkg-deb -x \"$1\" \"$2\"", {deb, t / "deb"});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  ExpectPackagedTree(t / "deb/usr", Form::kDebian);
  ExpectDebianDocuments(t / "deb/usr");
}

// No error and no warning from lintian; every hardening feature present in
// the packaged executable.
TEST(PackageE2ETest, DebianPackagePassesLintianAndHardeningCheck) {
  if (!DynamicallyLinked()) GTEST_SKIP() << "the Debian package is made from the dynamic build";
  if (SanitizerBuild()) GTEST_SKIP() << "a sanitizer build is not for distribution";
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian", "hardening-check"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (lintian, devscripts, dpkg-dev)";
  }
  TempDir t;
  const RunResult built = MakePackages(t / "out", "DEB");
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const std::string deb = OnlyPackage(t / "out", ".deb");
  ASSERT_FALSE(deb.empty());

  const RunResult lintian =
      Shell("exec lintian --fail-on error,warning --no-tag-display-limit \"$1\"", {deb});
  EXPECT_EQ(lintian.exit_code, 0) << lintian.out << lintian.err;
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
  EXPECT_EQ(lintian.out.find("W: "), std::string::npos) << lintian.out;

  const RunResult unpacked = Shell("exec dpkg-deb -x \"$1\" \"$2\"", {deb, t / "deb"});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  // Fortify and stack clash may say "unknown" where nothing needed them.
  // Control-flow protection is marked on an executable only when every
  // object linked in is marked, the C library's start files included: where
  // the linker cannot make a marked program at all, "no" is the system's.
  const std::string compiler = CacheValue("CMAKE_CXX_COMPILER");
  const bool cfi_possible =
      Shell(
          "printf 'int main() { return 0; }\\n' | \"$1\" -x c++ -fcf-protection "
          "-Wl,-z,cet-report=error -o /dev/null - 2>/dev/null",
          {compiler})
          .exit_code == 0;
  const RunResult hardening = Shell("exec hardening-check \"$1\"", {t / "deb/usr/bin/hashsum"});
  std::istringstream lines(hardening.out);
  int features = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(':') == std::string::npos || line.back() == ':') continue;
    ++features;
    const bool yes = line.find(": yes") != std::string::npos;
    const bool may_be_unknown =
        line.find("Fortify") != std::string::npos || line.find("Stack clash") != std::string::npos;
    const bool cfi = line.find("Control flow integrity") != std::string::npos;
    EXPECT_TRUE(yes || (may_be_unknown && line.find(": unknown") != std::string::npos) ||
                (cfi && !cfi_possible))
        << line;
    if (cfi && !yes) {
      std::cout << "[ NOTE     ] " << compiler
                << " cannot make a program marked for control-flow protection here\n";
    }
  }
  // The program's own objects are marked, where the compiler marks any.
  const bool compiler_marks =
      Shell(
          "printf 'int f() { return 0; }\\n' | \"$1\" -x c++ -fcf-protection -c "
          "-o /dev/null - 2>/dev/null",
          {compiler})
          .exit_code == 0;
  if (compiler_marks) {
    const RunResult notes = Shell("exec readelf -n \"$1\"",
                                  {BuildDir() + "/CMakeFiles/hashsum.dir/src/main/main.cc.o"});
    EXPECT_NE(notes.out.find("IBT"), std::string::npos) << notes.out << notes.err;
  }
  EXPECT_GE(features, 6) << hardening.out;
}

}  // namespace
}  // namespace hashsum::test
