// SPDX-License-Identifier: Apache-2.0
// -install run through the real executable: links on disk, their messages,
// and that every link made answers as its own command. Then `cmake --install`,
// which makes the same links from the install rules.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "build_tree.h"
#include "digest/catalogue.h"
#include "install_lines.h"
#include "known_answers.h"
#include "process_runner.h"
#include "temp_dir.h"

namespace hashsum::test {
namespace {

// Every name, spelled out in table order, with its digests.
const std::vector<KnownAnswer>& kCommands = kKnownAnswers;

// The line for the link `name` in `dir`.
std::string Made(const std::string& dir, const std::string& name, const std::string& exe) {
  return test::Made(dir + "/" + name, exe);
}
std::string NotMade(const std::string& dir, const std::string& name, const std::string& exe) {
  return test::NotMade(dir + "/" + name, exe);
}

// The nine lines one install prints when every link is made (or none is).
std::string AllMade(const std::string& dir, const std::string& exe) {
  std::string text;
  for (const KnownAnswer& c : kCommands) text += Made(dir, c.name, exe);
  return text;
}
std::string NoneMade(const std::string& dir, const std::string& exe) {
  std::string text;
  for (const KnownAnswer& c : kCommands) text += NotMade(dir, c.name, exe);
  return text;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? buf : "";
}

void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
void SymLink(const std::string& to, const std::string& at) {
  ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
}
// A copy of the built executable: a file of its own, so that link counts
// under test are not shared with the build tree's copy or with tests that
// run beside this one (a hard link would share both).
void PlaceBinary(const std::string& at) { ASSERT_EQ(CopyExecutable(at), 0) << at; }

// An environment holding nothing but PWD.
std::vector<std::string> Env(const std::string& pwd) { return {"PWD=" + pwd}; }

// The algorithm names present in `dir`.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const KnownAnswer& c : kCommands) {
    struct stat st;
    if (::lstat((dir + "/" + c.name).c_str(), &st) == 0) names.push_back(c.name);
  }
  return names;
}

RunResult Install(const std::string& exe, const std::string& dir, const std::string& cwd = "",
                  std::vector<std::string> env = {}) {
  RunSpec cmd;
  cmd.exe = exe;
  cmd.argv = {"hashsum", "-install", dir};
  cmd.cwd = cwd;
  cmd.env = std::move(env);
  return Run(cmd);
}

// Each name in `dir` must be a hard link of `exe_inode` and, run with "abc"
// on standard input, print that algorithm's digest. argv[0] names nothing,
// so only the path the link was started under can choose the algorithm.
void ExpectWorkingLinks(const std::string& dir, ino_t exe_inode) {
  for (const KnownAnswer& c : kCommands) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    const struct stat st = StatOf(path);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "not a regular file: " << path;
    EXPECT_EQ(st.st_ino, exe_inode);
    RunSpec cmd;
    cmd.exe = path;
    cmd.argv = {"hashsum"};
    cmd.input = "abc";
    cmd.cwd = "/";
    const RunResult r = Run(cmd);
    EXPECT_EQ(r.out, c.abc + "\n");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(InstallE2ETest, EmptyFolderGetsNineWorkingLinks) {
  TempDir t;
  const std::string exe = t / "hashsum";
  PlaceBinary(exe);
  MakeDir(t / "out");
  const nlink_t before = StatOf(exe).st_nlink;

  const RunResult r = Install(exe, t / "out");

  EXPECT_EQ(r.out, AllMade(t / "out", exe));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(StatOf(exe).st_nlink, before + 9);
  ExpectWorkingLinks(t / "out", StatOf(exe).st_ino);
}

TEST(InstallE2ETest, SecondInstallFailsEveryLinkAndChangesNothing) {
  TempDir t;
  const std::string exe = t / "hashsum";
  PlaceBinary(exe);
  MakeDir(t / "out");
  ASSERT_EQ(Install(exe, t / "out").out, AllMade(t / "out", exe));
  const nlink_t after_first = StatOf(exe).st_nlink;

  const RunResult r = Install(exe, t / "out");

  EXPECT_EQ(r.out, NoneMade(t / "out", exe));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(StatOf(exe).st_nlink, after_first);
}

TEST(InstallE2ETest, ExistingFileIsKeptAndTheOtherNamesAreLinked) {
  TempDir t;
  const std::string exe = t / "hashsum";
  PlaceBinary(exe);
  MakeDir(t / "out");
  WriteFile(t / "out/sha1sum", "keep me\n");

  const RunResult r = Install(exe, t / "out");

  std::string expected;
  for (const KnownAnswer& c : kCommands) {
    expected +=
        c.name == "sha1sum" ? NotMade(t / "out", c.name, exe) : Made(t / "out", c.name, exe);
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(ReadFile(t / "out/sha1sum"), "keep me\n");
}

// A relative argument is joined to the working directory and cleaned, so
// the messages always show an absolute directory.
TEST(InstallE2ETest, RelativeDirectoryIsPrintedAbsolute) {
  for (const std::string arg : {".", "./", "../work/.", "sub/.."}) {
    SCOPED_TRACE(arg);
    TempDir t;
    const std::string exe = t / "hashsum";
    PlaceBinary(exe);
    MakeDir(t / "work");
    MakeDir(t / "work/sub");
    const std::string work = Real(t / "work");

    const RunResult r = Install(exe, arg, work, Env(work));

    EXPECT_EQ(r.out, AllMade(work, exe));
    EXPECT_EQ(Entries(work).size(), 9u);
  }
}

// Started under a relative name, the executable path is the working
// directory joined to it: PWD's spelling when PWD names the directory (here
// through a symbolic link), the system's real path otherwise.
TEST(InstallE2ETest, RelativeStartShowsTheWorkingDirectoryAsPwdOrSystemNamesIt) {
  struct Case {
    std::string what;
    std::function<std::vector<std::string>(const TempDir&)> env;
    bool pwd_form;  // else the system's real path
  };
  const std::vector<Case> cases = {
      {"PWD through a symbolic link", [](const TempDir& t) { return Env(t / "alias"); }, true},
      {"PWD names another directory", [](const TempDir& t) { return Env(t.path()); }, false},
      {"PWD relative", [](const TempDir&) { return Env("alias"); }, false},
      {"no PWD", [](const TempDir&) { return std::vector<std::string>{}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    MakeDir(t / "real");
    MakeDir(t / "real/out");
    PlaceBinary(t / "real/hashsum");
    SymLink("real", t / "alias");
    const std::string base = c.pwd_form ? t / "alias" : Real(t / "real");

    const RunResult r = Install("./hashsum", "out", t / "real", c.env(t));

    EXPECT_EQ(r.out, AllMade(base + "/out", base + "/hashsum"));
    ExpectWorkingLinks(t / "real/out", StatOf(t / "real/hashsum").st_ino);
  }
}

TEST(InstallE2ETest, ArgumentThatIsNoDirectoryIsSilent) {
  for (const std::string name : {"file", "file/", "missing", "dangling", "to-file"}) {
    SCOPED_TRACE(name);
    TempDir t;
    const std::string exe = t / "hashsum";
    PlaceBinary(exe);
    WriteFile(t / "file", "x");
    SymLink("nowhere", t / "dangling");
    SymLink("file", t / "to-file");
    const nlink_t before = StatOf(exe).st_nlink;

    const RunResult r = Install(exe, t / name);

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(StatOf(exe).st_nlink, before);
  }
}

// The directory argument may itself be a symbolic link to a directory; it is
// shown as given, the links land in the directory it points to.
TEST(InstallE2ETest, SymbolicLinkToDirectoryIsFollowed) {
  TempDir t;
  const std::string exe = t / "hashsum";
  PlaceBinary(exe);
  MakeDir(t / "out");
  SymLink("out", t / "via");

  const RunResult r = Install(exe, t / "via");

  EXPECT_EQ(r.out, AllMade(t / "via", exe));
  ExpectWorkingLinks(t / "out", StatOf(exe).st_ino);
}

// Permission bits do not stop root from linking, so a truly read-only folder
// is made with a read-only bind mount, in a private mount namespace that dies
// with the run (nothing leaks to the machine if the test breaks). The
// executable sits inside the same mount, so the only reason left for the
// links to fail is that the file system there is read-only. Without root,
// plain permission bits do the same job.
TEST(InstallE2ETest, ReadOnlyFolderFailsEveryLink) {
  TempDir t;
  const std::string root = t / "ro";
  MakeDir(root);
  MakeDir(root + "/out");
  const std::string exe = root + "/hashsum";
  PlaceBinary(exe);
  const nlink_t before = StatOf(exe).st_nlink;

  RunResult r;
  if (::geteuid() == 0) {
    if (access("/usr/bin/unshare", X_OK) != 0) {
      GTEST_SKIP() << "root links whatever the permission bits, and unshare is not installed";
    }
    RunSpec cmd;
    cmd.exe = "/usr/bin/unshare";
    cmd.argv = StartedBy({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                          "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                          "shift && exec \"$@\"",
                          "sh", root},
                         exe, {"-install", root + "/out"});
    r = hashsum::test::Run(cmd);
  } else {
    ASSERT_EQ(::chmod((root + "/out").c_str(), 0555), 0);
    r = Install(exe, root + "/out");
  }

  EXPECT_EQ(r.out, NoneMade(root + "/out", exe));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Entries(root + "/out").empty());
  EXPECT_EQ(StatOf(exe).st_nlink, before);
}

// /proc takes no new files from anyone, root included, and lies on another
// file system: every link fails whatever the privileges.
TEST(InstallE2ETest, FolderOnProcFailsEveryLink) {
  if (!std::filesystem::is_directory("/proc/self")) GTEST_SKIP() << "this system has no /proc";
  TempDir t;
  const std::string exe = t / "hashsum";
  PlaceBinary(exe);

  const RunResult r = Install(exe, "/proc/self/");

  EXPECT_EQ(r.out, NoneMade("/proc/self", exe));
  EXPECT_EQ(r.exit_code, 0);
}

// Started through a relative symbolic link in another folder, the links are
// hard links to the file it points to (a link to the symbolic link itself
// would dangle there); the messages still show the path it was started by.
TEST(InstallE2ETest, StartThroughRelativeSymbolicLinkLinksTheRealFile) {
  TempDir t;
  MakeDir(t / "bin");
  MakeDir(t / "links");
  MakeDir(t / "out");
  PlaceBinary(t / "bin/hashsum");
  SymLink("../bin/hashsum", t / "links/hs");
  const nlink_t before = StatOf(t / "bin/hashsum").st_nlink;

  const RunResult r = Install(t / "links/hs", t / "out");

  EXPECT_EQ(r.out, AllMade(t / "out", t / "links/hs"));
  EXPECT_EQ(StatOf(t / "bin/hashsum").st_nlink, before + 9);
  ExpectWorkingLinks(t / "out", StatOf(t / "bin/hashsum").st_ino);
}

// Everything in a directory, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `cmake --install` on `build` (by default the tree that holds the
// executable under test), with DESTDIR set when `destdir` is not empty.
RunResult CMakeInstall(const std::string& prefix, const std::string& destdir,
                       const std::string& build = BuildDir()) {
  return Shell("exec cmake --install \"$1\" --prefix \"$2\"", {build, prefix}, destdir);
}

// A build tree configured with HASHSUM_INSTALL_NAMES_IN_BINDIR=ON. Only its
// install rules are of interest, so instead of compiling again it gets a
// copy of the executable under test where its build would put it.
class NamesInBindirBuild {
 public:
  NamesInBindirBuild() {
    // The same compiler, and the same toolchain file for a cross build.
    const RunResult r = Shell(
        "exec cmake -S \"$1\" -B \"$2\" -DCMAKE_CXX_COMPILER=\"$3\" "
        "${4:+\"-DCMAKE_TOOLCHAIN_FILE=$4\"} -DBUILD_TESTING=OFF "
        "-DHASHSUM_INSTALL_NAMES_IN_BINDIR=ON",
        {CacheValue("CMAKE_HOME_DIRECTORY"), dir_.path(), CacheValue("CMAKE_CXX_COMPILER"),
         CacheValue("CMAKE_TOOLCHAIN_FILE")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::copy_file(BinaryPath(), executable(), error)) << error.message();
  }
  const std::string& path() const { return dir_.path(); }
  std::string executable() const { return dir_ / "hashsum"; }

 private:
  TempDir dir_;
};

// Where the nine names and their manual tree go, relative to the prefix.
struct Layout {
  std::string names_bin;
  std::string names_man;
};
const Layout kOwnFolder = {"libexec/hashsum/bin", "libexec/hashsum/man"};
const Layout kBindir = {"bin", "share/man"};

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// bin/ holds hashsum (beside `also_in_bin`), the names' folder exactly the
// names of the program's own table, all one file, each working; the manual
// page comes with one alias page per name, in a manual tree that also holds
// the page the aliases source. In their own folder, nothing of the names
// reaches bin/ or share/man.
void ExpectInstalledTree(const std::string& root, const Layout& layout,
                         const std::vector<std::string>& also_in_bin = {}) {
  ASSERT_EQ(kCommands.size(), HashNames.size());
  for (size_t i = 0; i < HashNames.size(); ++i) EXPECT_EQ(kCommands[i].name, HashNames[i].name);
  const bool own_folder = layout.names_bin != "bin";
  std::vector<std::string> names, pages = {"hashsum.1"};
  for (const HashName& h : HashNames) {
    names.emplace_back(h.name);
    pages.push_back(std::string(h.name) + ".1");
  }

  std::vector<std::string> bin = also_in_bin;
  bin.emplace_back("hashsum");
  if (!own_folder) bin.insert(bin.end(), names.begin(), names.end());
  EXPECT_EQ(Listing(root + "/bin"), Sorted(bin));
  const std::string names_bin = root + "/" + layout.names_bin;
  if (own_folder) {
    EXPECT_EQ(Listing(names_bin), Sorted(names));
  }
  const std::string exe = root + "/bin/hashsum";
  ExpectWorkingLinks(names_bin, StatOf(exe).st_ino);
  EXPECT_EQ(StatOf(exe).st_nlink, HashNames.size() + 1);

  const std::string man = root + "/share/man/man1";
  const std::string names_man = root + "/" + layout.names_man + "/man1";
  EXPECT_EQ(Listing(names_man), Sorted(pages));
  if (own_folder) {
    EXPECT_EQ(Listing(man), std::vector<std::string>{"hashsum.1"});
  }
  for (const std::string& dir : {man, names_man}) {
    const std::string page = ReadFile(dir + "/hashsum.1");
    EXPECT_EQ(page.rfind("'\\\" t\n", 0), 0u) << dir;
    EXPECT_NE(page.find("\n.TH HASHSUM 1 "), std::string::npos) << dir;
  }
  for (const HashName& h : HashNames) {
    EXPECT_EQ(ReadFile(names_man + "/" + std::string(h.name) + ".1"), ".so man1/hashsum.1\n")
        << h.name;
  }

  // The licence travels with the program, and the notices of what the static
  // executable carries from other projects.
  EXPECT_EQ(Listing(root + "/share/doc/hashsum"),
            (std::vector<std::string>{"LICENSE", "THIRD-PARTY-NOTICES"}));
}

// CMake wraps its messages at any space; compared with single spaces.
std::string Words(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

void MakeScript(const std::string& path) {
  WriteFile(path, "#!/bin/sh\necho mine\n");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(CMakeInstallTest, PrefixGetsTheProgramItsHardLinksAndManualPages) {
  TempDir t;
  const RunResult r = CMakeInstall(t.path(), "");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInstalledTree(t.path(), kOwnFolder);
}

TEST(CMakeInstallTest, DestdirIsPutInFrontOfThePrefix) {
  TempDir t;
  const RunResult r = CMakeInstall("/opt/hashsum", t / "stage");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInstalledTree(t / "stage/opt/hashsum", kOwnFolder);
  EXPECT_EQ(Listing(t.path()), std::vector<std::string>{"stage"});
}

// Installing again over an earlier install must succeed and leave the same
// tree: the links are made afresh, not refused as existing.
TEST(CMakeInstallTest, ReinstallOverAnEarlierInstall) {
  TempDir t;
  ASSERT_EQ(CMakeInstall(t.path(), "").exit_code, 0);
  const RunResult r = CMakeInstall(t.path(), "");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInstalledTree(t.path(), kOwnFolder);
}

// The default install must not change what an existing command does.
TEST(CMakeInstallTest, CommandOfTheSameNameInBinIsLeftAlone) {
  TempDir t;
  MakeDir(t / "bin");
  MakeScript(t / "bin/sha256sum");
  const ino_t inode = StatOf(t / "bin/sha256sum").st_ino;

  const RunResult r = CMakeInstall(t.path(), "");

  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(t / "bin/sha256sum"), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(StatOf(t / "bin/sha256sum").st_ino, inode);
  ExpectInstalledTree(t.path(), kOwnFolder, {"sha256sum"});
}

TEST(CMakeInstallNamesInBindirTest, LinksAllNineAndReinstallsOverAChangedExecutable) {
  NamesInBindirBuild build;
  TempDir t;
  RunResult r = CMakeInstall(t.path(), "", build.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectInstalledTree(t.path(), kBindir);

  // A changed executable (another time stamp) makes the install write
  // bin/hashsum as a new file; the names, links to the old one, must still
  // count as hashsum's own.
  const ino_t old_inode = StatOf(t / "bin/hashsum").st_ino;
  const timespec changed[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(static_cast<int>(AT_FDCWD), build.executable().c_str(), changed, 0), 0);
  r = CMakeInstall(t.path(), "", build.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(StatOf(t / "bin/hashsum").st_ino, old_inode);
  ExpectInstalledTree(t.path(), kBindir);
}

// A file in a name's place that is not the installed hashsum itself stops
// the install before anything is written, with a message naming it.
TEST(CMakeInstallNamesInBindirTest, RefusesToReplaceAnotherFile) {
  struct Case {
    std::string what;
    bool installed_before;
    std::function<void(const std::string& bin)> place;  // puts bin/sha256sum there
  };
  const std::vector<Case> cases = {
      {"a script, nothing installed before", false,
       [](const std::string& bin) { MakeScript(bin + "/sha256sum"); }},
      {"a copy of hashsum", true,
       [](const std::string& bin) {
         ASSERT_EQ(::unlink((bin + "/sha256sum").c_str()), 0);
         ASSERT_TRUE(std::filesystem::copy_file(bin + "/hashsum", bin + "/sha256sum"));
       }},
      {"a symbolic link to hashsum", true,
       [](const std::string& bin) {
         ASSERT_EQ(::unlink((bin + "/sha256sum").c_str()), 0);
         SymLink("hashsum", bin + "/sha256sum");
       }},
  };
  NamesInBindirBuild build;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    if (c.installed_before) {
      ASSERT_EQ(CMakeInstall(t.path(), "", build.path()).exit_code, 0);
    } else {
      MakeDir(t / "bin");
    }
    c.place(t / "bin");
    const struct stat before = StatOf(t / "bin/sha256sum");
    const std::vector<std::string> bin_before = Listing(t / "bin");
    const nlink_t hashsum_links = c.installed_before ? StatOf(t / "bin/hashsum").st_nlink : 0;

    const RunResult r = CMakeInstall(t.path(), "", build.path());

    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(Words(r.err).find("Refusing to replace " + t / "bin/sha256sum" +
                                ": it exists and is not a hard link to " + t / "bin/hashsum" +
                                ". Nothing was installed."),
              std::string::npos)
        << r.err;
    const struct stat after = StatOf(t / "bin/sha256sum");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Listing(t / "bin"), bin_before);
    if (c.installed_before) {
      EXPECT_EQ(StatOf(t / "bin/hashsum").st_nlink, hashsum_links);
    } else {
      EXPECT_EQ(Listing(t.path()), std::vector<std::string>{"bin"});
      EXPECT_EQ(ReadFile(t / "bin/sha256sum"), "#!/bin/sh\necho mine\n");
    }
  }
}

}  // namespace
}  // namespace hashsum::test
