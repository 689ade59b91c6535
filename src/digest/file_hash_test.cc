// SPDX-License-Identifier: Apache-2.0
#include "digest/file_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "fakes.h"
#include "known_answers.h"
#include "str_hash.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

using test::CaptureSink;
using test::TempDir;
using test::WriteFile;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

const HashName& Sha256() { return *LookupHashName("sha256sum"); }

TEST(FileHash, LinesForRegularFiles) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"", test::KnownAnswerFor("sha256sum").empty},
      {Pattern(8192), "3faac63d133ee546e983a131136bc44c9d3c0910d1c6b143d60509ef90a386e7"},
      {Pattern(8193), "a4a178ddca9e1b86a9d1fecc56c4a51fb330b546b2d5d5de3c58addf0c2ecda2"},
  };
  CaptureSink out;
  FileHasher hasher(Sha256(), SystemDisk());
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    WriteFile(path, cases[i].bytes);
    hasher.FileHash(path, out);
    expected.push_back(cases[i].hex + "  " + path + "\n");
  }
  EXPECT_EQ(out.lines, expected);
}

TEST(FileHash, SkipsWhatCannotBeDigested) {
  TempDir dir;
  const std::string good = dir / "good";
  WriteFile(good, "abc");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  CaptureSink out;
  FileHasher hasher(*LookupHashName("md5sum"), SystemDisk());
  for (const std::string& path : {dir / "missing", dir / "sub", dir / "dangling", good}) {
    hasher.FileHash(path, out);
  }
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], test::KnownAnswerFor("md5sum").abc + "  " + good + "\n");
}

TEST(FileHash, NamedPipeIsReadToItsEnd) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (int i = 0; i < 3; ++i) {
      if (write(fd, "a", 1) != 1) break;
    }
    close(fd);
  });
  CaptureSink out;
  FileHasher hasher(Sha256(), SystemDisk());
  hasher.FileHash(fifo, out);
  writer.join();
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], StrHash(Sha256(), "aaa") + "  " + fifo + "\n");
}

// A disk whose files hold fixed contents, handed out in small pieces, and
// whose reads can fail part-way.
class FakeDisk : public test::FailingDisk {
 public:
  std::map<std::string, std::string> files;
  std::string failing;  // reading this file fails after its first piece
  std::vector<int> closed;

  OpenResult OpenRead(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return {-1, ENOENT};
    open_.push_back({it->first, 0});
    return {static_cast<int>(open_.size() - 1) + 100, 0};
  }
  PathStatus FStat(int) override { return {true, false}; }
  long Read(int fd, void* buf, size_t size) override {
    auto& [path, offset] = open_[static_cast<size_t>(fd - 100)];
    if (path == failing && offset > 0) return -1;
    const std::string& bytes = files[path];
    const size_t n = std::min({size, bytes.size() - offset, size_t{5}});
    std::memcpy(buf, bytes.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  }
  void Close(int fd) override { closed.push_back(fd); }

 private:
  std::vector<std::pair<std::string, size_t>> open_;
};

TEST(FileHash, ReadErrorPrintsNothingAndTheRunGoesOn) {
  FakeDisk disk;
  disk.files = {{"a", "hello world"}, {"b", "second file"}};
  disk.failing = "a";
  CaptureSink out;
  FileHasher hasher(Sha256(), disk);
  hasher.FileHash("a", out);
  hasher.FileHash("b", out);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], StrHash(Sha256(), "second file") + "  b\n");
  EXPECT_EQ(disk.closed, (std::vector<int>{100, 101}));  // each closed once, the failed one too
}

// No digest from the library, no line: never an empty or made-up one. With
// an algorithm the library knows, that is memory run out, a failure of the
// process: FileHash says so, and the file is closed all the same.
TEST(FileHash, LibraryFailureIsAFailureOfTheProcess) {
  for (const HashName& hash : test::kFailingDigests) {
    FakeDisk disk;
    disk.files = {{"a", "abc"}};
    CaptureSink out;
    FileHasher hasher(hash, disk);
    EXPECT_EQ(hasher.FileHash("a", out), ENOMEM) << hash.algorithm;
    EXPECT_TRUE(out.lines.empty()) << hash.algorithm;
    EXPECT_EQ(disk.closed, (std::vector<int>{100})) << hash.algorithm;
  }
}

}  // namespace
}  // namespace hashsum
