// SPDX-License-Identifier: Apache-2.0
#include "expand/file_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using List = std::vector<std::string>;

struct FakeEntry {
  bool is_dir = false;
  int open_error = 0;    // the errno ReadDir fails with at once
  List names;            // what ReadDir hands out, in this order
  int read_error = 0;    // the errno the listing fails with after the names
  int status_error = 0;  // the errno a status query of it fails with
  // The kind the listing tells of each name, in the order of `names`; a
  // name past its end is kUnknown, as where listings tell none.
  std::vector<FileKind> kinds = {};
};

// A file system held in a map, keyed by the exact path text asked for.
class FakeDisk final : public test::FailingDisk {
 public:
  explicit FakeDisk(std::map<std::string, FakeEntry> entries) : entries_(std::move(entries)) {}

  PathStatus Stat(const std::string& path) override {
    ++queried[path];
    return LStat(path);
  }
  PathStatus LStat(const std::string& path) override {
    ++calls;
    const auto it = entries_.find(path);
    if (it == entries_.end()) return {.error = ENOENT};
    if (it->second.status_error != 0) return {.error = it->second.status_error};
    return {true, it->second.is_dir, !it->second.is_dir};
  }
  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    ++calls;
    ++listed[path];
    const auto it = entries_.find(path);
    if (it == entries_.end()) return ENOENT;
    if (it->second.open_error != 0) return it->second.open_error;
    if (!it->second.is_dir) return ENOTDIR;  // as the real one: never opened
    const FakeEntry& e = it->second;
    for (size_t k = 0; k < e.names.size(); ++k) {
      visit(e.names[k], k < e.kinds.size() ? e.kinds[k] : FileKind::kUnknown);
    }
    return it->second.read_error;
  }

  int calls = 0;
  std::map<std::string, int> listed;   // how often each directory was listed
  std::map<std::string, int> queried;  // how often each path's status was asked, following links

 private:
  std::map<std::string, FakeEntry> entries_;
};

// Every path is a directory holding the single entry "d", so an operand of
// any depth finds exactly one path without building a real tree.
class EndlessDisk final : public test::FailingDisk {
 public:
  PathStatus Stat(const std::string&) override { return Count({true, true}); }
  PathStatus LStat(const std::string&) override { return Count({true, true}); }
  int ReadDir(const std::string&, const DirVisitor& visit) override {
    ++calls;
    visit("d", FileKind::kUnknown);
    return 0;
  }

  int calls = 0;

 private:
  PathStatus Count(PathStatus st) {
    ++calls;
    return st;
  }
};

// A wide tree for several threads at once: "." holds the folders d00...d63,
// each holding "a" and "b", and `more` names beside them; listing `failing`
// fails with `error`.
class WideDisk final : public test::FailingDisk {
 public:
  explicit WideDisk(int more = 0) : more_(more) {}
  std::string failing;
  int error = 0;

  PathStatus Stat(const std::string& path) override { return {true, path.size() == 3}; }
  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++listed[path];
    }
    if (path == failing) return error;
    if (path == ".") {
      for (int i = 0; i < 64; ++i) {
        visit(std::string("d") + char('0' + i / 10) + char('0' + i % 10), FileKind::kUnknown);
      }
      return 0;
    }
    if (path.size() != 3) return ENOTDIR;
    // In no order, as a listing gives them.
    for (int i = more_ - 1; i >= 0; --i)
      visit("m" + std::to_string(i * 7919 % 100003), FileKind::kRegular);
    visit("a", FileKind::kRegular);
    visit("b", FileKind::kRegular);
    return 0;
  }

  std::map<std::string, int> listed;

 private:
  const int more_;
  std::mutex mutex_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(GetFileListTest, SortsBytesAsUnsignedAndSplitsAtTheLastSlash) {
  FakeDisk disk({
      {".", {true, 0, {"\xe9", "b", "a.txt", "a", "B", "\xc3\xa9", "ab"}}},
      {"/", {true, 0, {"etc", "tmp"}}},
      {"x/./y/", {true, 0, {"n1", "n2"}}},
      {"a", {}},
  });
  const struct {
    List args;
    List want;
  } cases[] = {
      // Bytes from 0x80 up sort after ASCII; a prefix sorts first.
      {{"*"}, {"B", "a", "a.txt", "ab", "b", "\xc3\xa9", "\xe9"}},
      {{"?"}, {"B", "a", "b", "\xc3\xa9", "\xe9"}},
      {{"/t*"}, {"/tmp"}},
      {{"//t*"}, {"/tmp"}},
      // The directory is searched as written; the matches come out clean.
      {{"x/./y//n*"}, {"x/y/n1", "x/y/n2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileList(c.args, disk).paths, c.want) << c.args[0];
}

TEST(GetFileListTest, SearchesOnlyDirectoriesThatOpen) {
  FakeDisk disk({
      {".", {true, 0, {"good", "shut", "plain", "cut"}}},
      {"good", {true, 0, {"x.c", "y.h"}}},
      {"shut", {true, EACCES, {"s.c"}}},  // a directory that cannot be opened
      {"plain", {false, 0, {"f.c"}}},     // not a directory, though it lists
      {"cut", {true, 0, {"p.c"}, EIO}},   // listing failed after "p.c"
  });
  EXPECT_EQ(GetFileList({"*/*.c"}, disk).paths, (List{"cut/p.c", "good/x.c"}));
  EXPECT_EQ(GetFileList({"shut/*", "plain/*"}, disk).paths, List{});
}

TEST(GetFileListTest, RepeatedOperandsAndSharedFoldersAreListedOnce) {
  const std::map<std::string, FakeEntry> tree = {
      {".", {true, 0, {"a", "b", "x.c"}}},
      {"a", {true, 0, {"1.c", "2.h"}}},
      {"b", {true, 0, {"3.c"}}},
  };
  const struct {
    List args;
    List want;
    std::map<std::string, int> listed;
  } cases[] = {
      {List(2000, "*"), {"a", "b", "x.c"}, {{".", 1}}},
      // The same directory, spelt the same, with different pieces.
      {{"*.c", "?", "./*", "*"}, {"a", "b", "x.c"}, {{".", 1}}},
      {{"*/*.c", "*/*.h", "*/*.c", "?/*"},
       {"a/1.c", "a/2.h", "b/3.c"},
       {{".", 1}, {"a", 1}, {"b", 1}}},
      {{"a/*", "a/*.c", "b/*", "a/*"}, {"a/1.c", "a/2.h", "b/3.c"}, {{"a", 1}, {"b", 1}}},
  };
  for (const auto& c : cases) {
    FakeDisk disk(tree);
    EXPECT_EQ(GetFileList(c.args, disk).paths, c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(disk.listed, c.listed) << ::testing::PrintToString(c.args);
  }
}

// A directory is listed once, whichever operands and depths reach it.
TEST(GetFileListTest, EveryRouteToAFolderSharesOneListing) {
  const std::map<std::string, FakeEntry> tree = {
      {".", {true, 0, {"a", "b"}}}, {"a", {true, 0, {"x", "y"}}}, {"a/x", {true, 0, {"1"}}},
      {"b", {true, 0, {"x"}}},      {"b/x", {true, 0, {"2"}}},
  };
  const struct {
    List args;
    List want;
  } cases[] = {
      {{"a/*", "*/*"}, {"a/x", "a/y", "b/x"}},
      {{"*/x/*", "a/*/*", "?/*/1"}, {"a/x/1", "b/x/2"}},
      {{"*", "*/*", "*/*/*"}, {"a", "a/x", "a/x/1", "a/y", "b", "b/x", "b/x/2"}},
  };
  for (const auto& c : cases) {
    FakeDisk disk(tree);
    EXPECT_EQ(GetFileList(c.args, disk).paths, c.want) << ::testing::PrintToString(c.args);
    for (const auto& [dir, times] : disk.listed) {
      EXPECT_EQ(times, 1) << dir << " in " << ::testing::PrintToString(c.args);
    }
  }
}

// The kind a listing tells decides without a status query: a directory is
// searched, anything else is not even opened; only an entry of unknown kind
// (a link, or a system whose listings tell none) is asked. The kinds come
// back with the paths.
TEST(GetFileListTest, KindsFromTheListingSpareStatusQueries) {
  using K = FileKind;
  FakeDisk disk({
      {".",
       {true,
        0,
        {"dir", "file", "pipe", "link", "blind"},
        0,
        0,
        {K::kDirectory, K::kRegular, K::kOther, K::kUnknown}}},
      {"dir", {true, 0, {"d1"}, 0, 0, {K::kRegular}}},
      {"file", {true, 0, {"never"}}},  // listed only if wrongly searched
      {"pipe", {true, 0, {"never"}}},
      {"link", {true, 0, {"l1"}}},
      {"blind", {true, 0, {"b1"}}},
      {"lone", {}},
  });
  const FileList got = GetFileList({"*", "*/*"}, disk);
  EXPECT_EQ(got.paths,
            (List{"blind", "blind/b1", "dir", "dir/d1", "file", "link", "link/l1", "pipe"}));
  EXPECT_EQ(got.kinds, (std::vector<K>{K::kUnknown, K::kUnknown, K::kDirectory, K::kRegular,
                                       K::kRegular, K::kUnknown, K::kUnknown, K::kOther}));
  EXPECT_EQ(disk.queried, (std::map<std::string, int>{{"blind", 1}, {"link", 1}}));
  EXPECT_EQ(disk.listed,
            (std::map<std::string, int>{{".", 1}, {"blind", 1}, {"dir", 1}, {"link", 1}}));

  // An operand as written tells its kind by its own status query.
  const FileList written = GetFileList({"dir", "lone"}, disk);
  EXPECT_EQ(written.kinds, (std::vector<K>{K::kDirectory, K::kRegular}));
}

// Listed on several threads, a level gives the list one thread gives, each
// folder listed once; a failure of the process on any thread ends it all.
TEST(GetFileListTest, SeveralThreadsListTheSameTree) {
  const List args = {"*/a", "d1*/*", "*/?"};
  WideDisk alone;
  const FileList want = GetFileList(args, alone, 1);
  ASSERT_EQ(want.paths.size(), 128u);
  for (const int threads : {2, 4, 16}) {
    WideDisk disk;
    const FileList got = GetFileList(args, disk, threads);
    EXPECT_EQ(got.error, 0);
    EXPECT_TRUE(got.paths == want.paths) << threads << " threads";
    EXPECT_TRUE(got.kinds == want.kinds) << threads << " threads";
    EXPECT_EQ(disk.listed, alone.listed) << threads << " threads";
  }
  // Enough paths to be sorted in parts on several threads.
  WideDisk many_alone(400);
  const FileList many = GetFileList({"*/*"}, many_alone, 1);
  ASSERT_EQ(many.paths.size(), 64u * 402);
  EXPECT_TRUE(std::is_sorted(many.paths.begin(), many.paths.end()));
  for (const int threads : {2, 3, 15}) {
    WideDisk disk(400);
    EXPECT_TRUE(GetFileList({"*/*"}, disk, threads).paths == many.paths) << threads << " threads";
  }
  for (const int error : {EMFILE, ENOMEM}) {
    WideDisk disk;
    disk.failing = "d37";
    disk.error = error;
    const FileList got = GetFileList(args, disk, 4);
    EXPECT_EQ(got.error, error);
    EXPECT_EQ(got.paths, List{});
  }
}

TEST(GetFileListTest, OutOfDescriptorsOrMemoryStopsAtOnce) {
  const struct {
    int open_error;
    int read_error;
    int want;
  } cases[] = {
      {EMFILE, 0, EMFILE},
      {ENFILE, 0, ENFILE},
      {ENOMEM, 0, ENOMEM},
      {0, ENOMEM, ENOMEM},
      // Anything else is the folder's own: it is skipped, silently.
      {EACCES, 0, 0},
      {ENOENT, 0, 0},
      {ENOTDIR, 0, 0},
      {0, EIO, 0},
  };
  for (const auto& c : cases) {
    FakeDisk disk({
        {".", {true, 0, {"a", "b", "c"}}},
        {"a", {true, 0, {"1"}}},
        {"b", {true, c.open_error, {"2"}, c.read_error}},
        {"c", {true, 0, {"3"}}},
    });
    const FileList got = GetFileList({"x", "*/*", "?/?"}, disk);
    EXPECT_EQ(got.error, c.want) << c.open_error << " " << c.read_error;
    if (c.want != 0) {
      EXPECT_EQ(got.paths, List{});
      EXPECT_EQ(disk.listed.count("c"), 0u) << "listing went on after the failure";
    } else {
      const List want = c.read_error != 0 ? List{"a/1", "b/2", "c/3"} : List{"a/1", "c/3"};
      EXPECT_EQ(got.paths, want);
    }
  }
}

// A status query failing for want of memory is no property of the path:
// the run stops, for an operand as written and for a folder on the way to a
// match alike. Any other failure leaves the path out, silently.
TEST(GetFileListTest, StatusQueryOutOfMemoryStopsAtOnce) {
  for (const int error : {ENOMEM, EACCES, ENOENT, ELOOP}) {
    for (const List& args : {List{"b", "x"}, List{"*/*"}}) {
      FakeDisk disk({
          {".", {true, 0, {"a", "b", "c"}}},
          {"a", {true, 0, {"1"}}},
          {"b", {true, 0, {"2"}, 0, error}},
          {"c", {true, 0, {"3"}}},
          {"x", {}},
      });
      const FileList got = GetFileList(args, disk);
      const std::string where = std::to_string(error) + " " + ::testing::PrintToString(args);
      if (error == ENOMEM) {
        EXPECT_EQ(got.error, ENOMEM) << where;
        EXPECT_EQ(got.paths, List{}) << where;
      } else {
        EXPECT_EQ(got.error, 0) << where;
        const List want = args.size() == 2 ? List{"x"} : List{"a/1", "c/3"};
        EXPECT_EQ(got.paths, want) << where;
      }
    }
  }
}

TEST(GetFileListTest, DepthLimit) {
  const std::string deep = Repeat("d/", 9999) + "d";
  const std::string literal_prefix = Repeat("a/", 20000);
  const struct {
    std::string arg;
    List want;
    bool touches_disk;
  } cases[] = {
      {Repeat("*/", 9999) + "*", {deep}, true},
      {Repeat("*/", 10000) + "*", {}, false},
      // Only slashes after the first wildcard count.
      {literal_prefix + "*", {literal_prefix + "d"}, true},
      {literal_prefix + "*/" + Repeat("?/", 9998) + "*", {literal_prefix + deep}, true},
      // A malformed piece anywhere spoils the operand before any search.
      {"x[/]*", {}, false},
      {"*/a\\/*", {}, false},
      {"*/[a-]/*", {}, false},
      {Repeat("*/", 50) + "[", {}, false},
  };
  for (const auto& c : cases) {
    EndlessDisk disk;
    const List got = GetFileList({c.arg}, disk).paths;
    // The paths run to tens of kilobytes: compare without printing them.
    EXPECT_TRUE(got == c.want) << c.arg.substr(0, 40) << "... gave " << got.size() << " paths";
    EXPECT_EQ(disk.calls > 0, c.touches_disk) << c.arg.substr(0, 40);
  }
}

// A real tree in a temporary directory, entered for the test:
//   root/up.txt
//   root/work/{a, b, xy, x.txt, [x].txt, .hidden, p/q, sub/{one.c, two.h},
//              other/three.c, linkdir -> sub, dangling -> nowhere}
class GetFileListTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path work = root_ / "work";
    for (const char* d : {"", "p", "sub", "other"}) fs::create_directories(work / d);
    for (const char* f : {"a", "b", "xy", "x.txt", "[x].txt", ".hidden", "p/q", "sub/one.c",
                          "sub/two.h", "other/three.c"}) {
      test::WriteFile(work / f, f);
    }
    test::WriteFile(root_ / "up.txt", "up");
    fs::create_directory_symlink("sub", work / "linkdir");
    fs::create_symlink("nowhere", work / "dangling");
    saved_cwd_ = fs::current_path();
    fs::current_path(work);
  }

  void TearDown() override {
    if (!saved_cwd_.empty()) std::filesystem::current_path(saved_cwd_);
  }

  test::TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  std::filesystem::path saved_cwd_;
};

TEST_F(GetFileListTreeTest, Operands) {
  const List everything = {".hidden", "[x].txt", "a",   "b",     "dangling", "linkdir",
                           "other",   "p",       "sub", "x.txt", "xy"};
  const struct {
    List args;
    List want;
  } cases[] = {
      {{"b", "a", "a"}, {"a", "b"}},
      {{"x*", "xy"}, {"x.txt", "xy"}},
      {{"a", "*"}, everything},
      {{"missing", "b", ""}, {"b"}},
      {{""}, {}},
      {{"./a"}, {"./a"}},
      {{"./a*"}, {"a"}},
      {{"../*.txt"}, {"../up.txt"}},
      {{"sub", "sub/", "./sub//"}, {"./sub//", "sub", "sub/"}},
      {{"*/*.c"}, {"linkdir/one.c", "other/three.c", "sub/one.c"}},
      {{"sub/*.c", "./sub/o*", "sub//*.c", "sub/../sub/one.?"}, {"sub/one.c"}},
      {{"dangling", "dangling/*"}, {"dangling"}},
      {{"[x].txt"}, {"x.txt"}},
      {{"\\[x].txt"}, {"[x].txt"}},
      {{".*"}, {".hidden"}},
      {{"p/q", "p[/]q", "p\\/q", "?[/]?"}, {"p/q"}},
      {{"*/", "s*//o*", "s*/./o*"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileList(c.args, SystemDisk()).paths, c.want) << ::testing::PrintToString(c.args);
  }
}

TEST_F(GetFileListTreeTest, AbsoluteOperand) {
  const std::string work = root_.lexically_normal().string() + "/work";
  EXPECT_EQ(GetFileList({work + "/x*", work + "//o*/*"}, SystemDisk()).paths,
            (List{work + "/other/three.c", work + "/x.txt", work + "/xy"}));
}

}  // namespace
}  // namespace hashsum
