// SPDX-License-Identifier: Apache-2.0
#include "expand/path_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "expand/file_list.h"
#include "fakes.h"

namespace hashsum {
namespace {

using List = std::vector<std::string>;

// A random tree held in a map, keyed by the normalised path of each entry.
// Names are chosen so that a folder's paths and its neighbours' interleave
// in byte order ("a" < "a-b" < "a.b" < "a/x" < "ab"). An entry's listing
// may tell its kind or not (as a link's would not).
class RandomDisk final : public test::FailingDisk {
 public:
  explicit RandomDisk(unsigned seed) : random_(seed) {
    nodes_["."] = {true, FileKind::kDirectory, {}};
    Fill(".", 0);
  }

  // Listing `failing` fails with `error`.
  std::string failing;
  int error = 0;

  PathStatus Stat(const std::string& path) override { return LStat(path); }
  PathStatus LStat(const std::string& path) override {
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return {.error = ENOENT};
    return {true, it->second.dir, !it->second.dir};
  }
  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    ++listed[path];
    if (path == failing) return error;
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return ENOENT;
    if (!it->second.dir) return ENOTDIR;
    for (const std::string& name : it->second.names) {
      visit(name, nodes_[Join(path, name)].listed);
    }
    return 0;
  }

  std::map<std::string, int> listed;

 private:
  struct Node {
    bool dir = false;
    FileKind listed = FileKind::kUnknown;
    List names;
  };

  static std::string Join(const std::string& dir, const std::string& name) {
    return dir == "." ? name : dir + "/" + name;
  }

  void Fill(const std::string& dir, int depth) {
    static const char* const kNames[] = {"a", "a-b", "a.b", "ab", "b", "b0", "[x]", "\xc3\xa9"};
    const int count = static_cast<int>(random_() % 6);
    for (int k = 0; k < count; ++k) {
      const std::string name = kNames[random_() % std::size(kNames)];
      const std::string path = Join(dir, name);
      if (nodes_.count(path) != 0) continue;
      const bool is_dir = depth < 3 && random_() % 2 == 0;
      const unsigned told = random_() % 4;  // a quarter of the listings tell nothing
      nodes_[path] = {is_dir,
                      told == 0 ? FileKind::kUnknown
                      : is_dir  ? FileKind::kDirectory
                                : FileKind::kRegular,
                      {}};
      nodes_[dir].names.push_back(name);
      if (is_dir) Fill(path, depth + 1);
    }
  }

  std::mt19937 random_;
  std::map<std::string, Node> nodes_;
};

List Drain(PathStream& stream, std::vector<FileKind>* kinds = nullptr) {
  List paths;
  for (Match m; stream.Next(m);) {
    paths.push_back(m.path);
    if (kinds != nullptr) kinds->push_back(m.kind);
  }
  return paths;
}

// The stream gives the whole list's paths and kinds, in its order, over
// random trees and operands, each folder listed once; and operands that
// start from several folders (which the stream lists first) alike.
TEST(PathStreamTest, GivesTheListOfGetFileList) {
  static const char* const kPatterns[] = {"*",     "*/*",  "*/*/*", "a*/*", "?/b*", "*/*/*/*",
                                          "[ab]*", "*/a*", "*-b/*", "a",    "a/b",  "zz"};
  static const char* const kStarts[] = {"", "./", "a/"};
  int streamed = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 pick(seed * 7919);
    List args;
    const bool several_starts = seed % 5 == 0;
    const std::string start = kStarts[pick() % std::size(kStarts)];
    const int count = 1 + static_cast<int>(pick() % 4);
    for (int k = 0; k < count; ++k) {
      const std::string s = several_starts ? kStarts[pick() % std::size(kStarts)] : start;
      args.push_back(s + kPatterns[pick() % std::size(kPatterns)]);
    }
    RandomDisk listed_whole(seed);
    const FileList want = GetFileList(args, listed_whole);
    RandomDisk disk(seed);
    PathStream stream(args, disk);
    std::vector<FileKind> kinds;
    List got;
    // NextLists tells beforehand whether a call lists a folder.
    int mistold = 0;
    for (Match m;;) {
      const bool lists = stream.NextLists();
      const size_t listings = disk.listed.size();
      if (!stream.Next(m)) break;
      mistold += lists != (disk.listed.size() > listings);
      got.push_back(m.path);
      kinds.push_back(m.kind);
    }
    const std::string where = std::to_string(seed) + " " + ::testing::PrintToString(args);
    EXPECT_EQ(mistold, 0) << where;
    ASSERT_EQ(got, want.paths) << where;
    EXPECT_EQ(stream.Error(), 0) << where;
    // A path both named and matched may come with either's kind.
    for (size_t i = 0; i < got.size(); ++i) {
      if (kinds[i] != want.kinds[i]) {
        EXPECT_TRUE(kinds[i] == FileKind::kUnknown || want.kinds[i] == FileKind::kUnknown)
            << where << " " << got[i];
      }
    }
    for (const auto& [dir, times] : disk.listed) EXPECT_EQ(times, 1) << where << " " << dir;
    streamed += stream.Streamable();
  }
  EXPECT_GT(streamed, 150) << "too few runs took the stream's own way";
}

// Every path is a folder holding the single folder "d".
class EndlessDisk final : public test::FailingDisk {
 public:
  PathStatus Stat(const std::string&) override { return {true, true}; }
  int ReadDir(const std::string&, const DirVisitor& visit) override {
    visit("d", FileKind::kDirectory);
    return 0;
  }
};

// As deep as an operand may go, from the working folder, the root and a
// folder of its own: the path, once.
TEST(PathStreamTest, DeepestOperand) {
  std::string pattern = "*";
  std::string deep = "d";
  for (int i = 0; i < 9999; ++i) {
    pattern += "/*";
    deep += "/d";
  }
  for (const std::string start : {"", "/", "x/./y/"}) {
    EndlessDisk disk;
    const std::string clean = start == "x/./y/" ? "x/y/" : start;
    PathStream stream({start + pattern}, disk);
    const List got = Drain(stream);
    ASSERT_EQ(got.size(), 1u) << start;
    EXPECT_TRUE(got[0] == clean + deep) << start << ": " << got[0].substr(0, 40);
  }
}

// Its first path comes before the folders that sort after it are listed.
TEST(PathStreamTest, ListsAFolderOnlyWhenItComesToIt) {
  RandomDisk disk(11);
  PathStream stream({"*", "*/*", "*/*/*"}, disk);
  ASSERT_TRUE(stream.Streamable());
  const size_t before = disk.listed.size();
  Match first;
  ASSERT_TRUE(stream.Next(first));
  const List rest = Drain(stream);
  EXPECT_LT(before + 1, disk.listed.size()) << "every folder was listed before the first path";
}

// A failure of the process ends the stream after the paths before it, and
// with it the error; any other failure of a listing only leaves its folder
// out.
TEST(PathStreamTest, FailureOfTheProcessEndsTheStream) {
  const List args = {"*/*", "*"};
  // A tree of a few folders, and one in its middle.
  unsigned seed = 1;
  for (;; ++seed) {
    RandomDisk probe(seed);
    GetFileList(args, probe);
    if (probe.listed.size() >= 4) break;
  }
  RandomDisk whole(seed);
  const List all = GetFileList(args, whole).paths;
  auto middle = whole.listed.begin();
  std::advance(middle, static_cast<std::ptrdiff_t>(whole.listed.size() / 2));
  const std::string folder = middle->first;
  ASSERT_NE(folder, ".");
  for (const int error : {EMFILE, ENOMEM, EACCES}) {
    RandomDisk disk(seed);
    disk.failing = folder;
    disk.error = error;
    PathStream stream(args, disk);
    const List got = Drain(stream);
    if (error == EACCES) {
      EXPECT_EQ(stream.Error(), 0);
      for (const std::string& path : got) EXPECT_NE(path.rfind(folder + "/", 0), 0u) << path;
      continue;
    }
    EXPECT_EQ(stream.Error(), error);
    ASSERT_LE(got.size(), all.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << "not a prefix of the list";
    for (const std::string& path : got) EXPECT_LT(path, folder + "/") << path;
  }
}

}  // namespace
}  // namespace hashsum
