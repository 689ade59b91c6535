// SPDX-License-Identifier: Apache-2.0
// Files read in lanes by the rules of one file at a time: a reading counts
// only where the file held still through it, and anything else goes
// through the one-message path, which reads the file again and tells.
#include "digest/lane_hasher.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "fakes.h"
#include "str_hash.h"

namespace hashsum {
namespace {

// Files in memory, each open as its own descriptor, with faults to order.
class MemoryDisk final : public test::FailingDisk {
 public:
  struct File {
    std::string bytes;
    int64_t modified = 1'000'000'001;  // with a sub-second part: stamps that show every change
    // After this many reads of it, its bytes become `then` (a writer
    // meanwhile): once, its status showing it.
    int change_after_reads = -1;
    std::string then;
    bool read_fails = false;  // every read of it fails
    bool ends_early = false;  // the first reading ends 10 bytes short
    // Not in memory: every other read that may not wait finds nothing in.
    bool out_of_memory = false;
  };
  std::map<std::string, File> files;
  bool seek_fails = false;
  StatusFacts facts;  // the default: exact sizes, fine stamps

  OpenResult OpenReadNoWait(const std::string& path) override { return OpenRead(path); }
  OpenResult OpenRead(const std::string& path) override {
    if (files.count(path) == 0) return {-1, ENOENT};
    open_.push_back({path, 0});
    return {static_cast<int>(open_.size() - 1), 0};
  }
  PathStatus FStat(int fd) override {
    const File& file = files.at(open_.at(static_cast<size_t>(fd)).path);
    return {.ok = true,
            .is_regular = true,
            .size = file.bytes.size(),
            .device = 1,
            .inode = static_cast<uint64_t>(
                std::hash<std::string>{}(open_[static_cast<size_t>(fd)].path)),
            .modified = file.modified};
  }
  long Read(int fd, void* buf, size_t size) override {
    Open& open = open_.at(static_cast<size_t>(fd));
    File& file = files.at(open.path);
    ++reads[open.path];
    if (open.offset == 0) ++readings[open.path];
    if (file.read_fails) {
      errno = EIO;
      return -1;
    }
    uint64_t end = file.bytes.size();
    if (file.ends_early && readings[open.path] == 1) end -= 10;
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(size, end - std::min(end, open.offset)));
    file.bytes.copy(static_cast<char*>(buf), n, static_cast<size_t>(open.offset));
    open.offset += n;
    if (file.change_after_reads >= 0 && reads[open.path] == file.change_after_reads) {
      file.bytes = file.then;
      file.modified += 1000;
      file.change_after_reads = -1;
    }
    return static_cast<long>(n);
  }
  long ReadIfInMemory(int fd, void* buf, size_t size) override {
    File& file = files.at(open_.at(static_cast<size_t>(fd)).path);
    if (file.out_of_memory && ++tries_ % 2 == 1) {
      ++not_in;
      errno = EAGAIN;
      return -1;
    }
    return Read(fd, buf, size);
  }
  bool Seek(int fd, uint64_t offset) override {
    if (seek_fails) return false;
    open_.at(static_cast<size_t>(fd)).offset = offset;
    return true;
  }
  StatusFacts StatusFactsOf(int) override { return facts; }
  // A clock that moves only as the reader sleeps.
  int64_t Now() override { return now; }
  void Sleep(int64_t nanoseconds) override { now += nanoseconds; }
  int64_t now = int64_t{1} << 62;
  void Close(int fd) override { ++closed_[fd]; }
  bool EachClosedOnce() const {
    for (size_t fd = 0; fd < open_.size(); ++fd) {
      const auto it = closed_.find(static_cast<int>(fd));
      if (it == closed_.end() || it->second != 1) return false;
    }
    return true;
  }
  // Reads of each file, and readings: reads from its start.
  std::map<std::string, int> reads, readings;
  int not_in = 0;  // reads that found the bytes not in memory

 private:
  struct Open {
    std::string path;
    uint64_t offset;
  };
  std::vector<Open> open_;
  std::map<int, int> closed_;
  int tries_ = 0;
};

// Each lane's reads, the least: files a few reads long are quick to make.
constexpr size_t kRead = 16 * 1024;

struct Told {
  AheadResult result;
  std::string hex;
};

// Each algorithm with lanes on this processor.
std::vector<const HashName*> WithLanes() {
  std::vector<const HashName*> hashes;
  for (const HashName& hash : HashNames) {
    if (LaneKernelFor(hash) != nullptr) hashes.push_back(&hash);
  }
  return hashes;
}

// Digests `paths` through the lanes, as a thread does, in order; what each
// was told, by path.
std::map<std::string, Told> DigestInLanes(const HashName& hash, MemoryDisk& disk,
                                          const std::vector<std::string>& paths,
                                          std::vector<std::string>* order = nullptr) {
  std::map<std::string, Told> told;
  FileHasher single(hash, disk);
  LaneHasher lanes(
      *LookupLaneFamily(hash.algorithm), *LaneKernelFor(hash), disk, single, nullptr,
      [&](size_t id, AheadResult result, const DigestBytes& digest) {
        std::string hex;
        if (result == AheadResult::kLine) digest.AppendHexTo(hex);
        EXPECT_EQ(told.count(paths[id]), 0u) << paths[id] << " told twice";
        told[paths[id]] = {result, hex};
        if (order != nullptr) order->push_back(paths[id]);
      },
      kRead);
  for (size_t i = 0; i < paths.size(); ++i) {
    while (lanes.Full()) lanes.Step();
    lanes.Add(single.OpenAhead(paths[i], FileKind::kRegular), i);
  }
  lanes.Drain();
  return told;
}

class LaneHasherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hashes_ = WithLanes();
    if (hashes_.empty()) GTEST_SKIP() << "no lane kernel runs on this processor in this build";
  }
  std::vector<const HashName*> hashes_;
};

TEST_F(LaneHasherTest, FilesOfEverySizeAroundTheBuffersAndBlocks) {
  std::mt19937 random(7);
  for (const HashName* hash : hashes_) {
    MemoryDisk disk;
    std::vector<std::string> paths;
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{135}, size_t{136},
          size_t{1000}, kRead - 1, kRead, kRead + 1, 3 * kRead + 77, size_t{300000}}) {
      for (int copy = 0; copy < 3; ++copy) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        paths.push_back("f" + std::to_string(paths.size()));
        disk.files[paths.back()].bytes = bytes;
      }
    }
    const auto told = DigestInLanes(*hash, disk, paths);
    for (const std::string& path : paths) {
      ASSERT_EQ(told.at(path).result, AheadResult::kLine) << hash->name << " " << path;
      EXPECT_EQ(told.at(path).hex, StrHash(*hash, disk.files[path].bytes))
          << hash->name << " " << path;
    }
    EXPECT_TRUE(disk.EachClosedOnce());
  }
}

// What a reading that did not hold still, or failed, comes to: the
// one-message path reads the file again from its start (a second of its
// `readings`), and its digest is of the bytes it then holds, or it is left
// to its turn.
TEST_F(LaneHasherTest, AReadingThatDidNotHoldStillIsReadAgain) {
  struct Case {
    const char* what;
    MemoryDisk::File file;
    bool seek_fails;
    AheadResult result;
    int readings;  // the lanes' and the one-message path's
  };
  const std::string before(100000, 'a'), after(100000, 'b'), longer(100001, 'b');
  const Case cases[] = {
      {"changed within a reading",
       {.bytes = before, .change_after_reads = 1, .then = after},
       false,
       AheadResult::kLine,
       2},
      {"grew within a reading",
       {.bytes = before, .change_after_reads = 2, .then = longer},
       false,
       AheadResult::kLine,
       2},
      {"changed after the last read",
       {.bytes = before, .change_after_reads = 4, .then = after},
       false,
       AheadResult::kLine,
       2},
      {"ended early",
       {.bytes = before, .then = "", .ends_early = true},
       false,
       AheadResult::kLine,
       2},
      {"a read failed",
       {.bytes = before, .then = "", .read_fails = true},
       false,
       AheadResult::kInTurn,
       2},
      {"could not be read again",
       {.bytes = before, .change_after_reads = 1, .then = after},
       true,
       AheadResult::kInTurn,
       1},
  };
  for (const HashName* hash : hashes_) {
    for (const Case& c : cases) {
      MemoryDisk disk;
      disk.seek_fails = c.seek_fails;
      // Neighbours in the other lanes, which the fault leaves alone.
      std::vector<std::string> paths{"odd"};
      disk.files["odd"] = c.file;
      for (int k = 0; k < 20; ++k) {
        paths.push_back("n" + std::to_string(k));
        disk.files[paths.back()].bytes = std::string(static_cast<size_t>(50000 + k), 'n');
      }
      const auto told = DigestInLanes(*hash, disk, paths);
      const std::string where = std::string(hash->name) + ", " + c.what;
      EXPECT_EQ(told.at("odd").result, c.result) << where;
      if (c.result == AheadResult::kLine) {
        EXPECT_EQ(told.at("odd").hex, StrHash(*hash, disk.files["odd"].bytes)) << where;
      }
      EXPECT_EQ(disk.readings["odd"], c.readings) << where;
      for (size_t k = 1; k < paths.size(); ++k) {
        EXPECT_EQ(told.at(paths[k]).hex, StrHash(*hash, disk.files[paths[k]].bytes)) << where;
        EXPECT_EQ(disk.readings[paths[k]], 1) << where;
      }
      EXPECT_TRUE(disk.EachClosedOnce()) << where;
    }
  }
}

// A file whose next bytes are not in memory waits in its lane while the
// others go on, its state kept; when every lane waits, a read waits.
TEST_F(LaneHasherTest, ALaneWhoseBytesAreNotInMemoryWaits) {
  for (const HashName* hash : hashes_) {
    MemoryDisk disk;
    std::vector<std::string> paths;
    for (int k = 0; k < 40; ++k) {
      paths.push_back("f" + std::to_string(k));
      MemoryDisk::File& file = disk.files[paths.back()];
      file.bytes =
          std::string(static_cast<size_t>(1000 * k * k + k), static_cast<char>('a' + k % 26));
      file.out_of_memory = k % 3 != 1;
    }
    const auto told = DigestInLanes(*hash, disk, paths);
    for (const std::string& path : paths) {
      EXPECT_EQ(told.at(path).hex, StrHash(*hash, disk.files[path].bytes))
          << hash->name << " " << path;
      EXPECT_EQ(disk.readings[path], 1) << hash->name << " " << path;
    }
    EXPECT_GT(disk.not_in, 0) << hash->name;
    EXPECT_TRUE(disk.EachClosedOnce());
  }
}

// A reading that could not tell a change from its status (coarse stamps,
// a file written just now) is not made in a lane: the one-message path
// waits the span out.
TEST_F(LaneHasherTest, WhatTheLanesCannotJudgeGoesToOneMessage) {
  for (const HashName* hash : hashes_) {
    MemoryDisk disk;
    disk.facts.grain = 4'000'000;
    disk.files["now"].bytes = std::string(5000, 'x');
    disk.files["now"].modified = disk.Now();
    disk.files["long ago"].bytes = std::string(5000, 'y');
    disk.files["long ago"].modified = 1'000'000'001;
    const auto told = DigestInLanes(*hash, disk, {"now", "long ago"});
    EXPECT_EQ(told.at("now").hex, StrHash(*hash, disk.files["now"].bytes));
    EXPECT_EQ(told.at("long ago").hex, StrHash(*hash, disk.files["long ago"].bytes));
    // Read once, by the one-message path once the span was over.
    EXPECT_EQ(disk.readings["now"], 1) << hash->name;
    EXPECT_EQ(disk.readings["long ago"], 1) << hash->name;
    EXPECT_GE(disk.now, disk.files["now"].modified + disk.facts.grain) << "read in the span";
  }
}

// A large file waits until the files in the lanes beside it are done, and
// is digested alone.
TEST_F(LaneHasherTest, ALargeFileIsDigestedAloneAfterTheLanes) {
  for (const HashName* hash : hashes_) {
    MemoryDisk disk;
    std::vector<std::string> paths{"a", "b", "large", "c"};
    for (const std::string& path : paths) disk.files[path].bytes = std::string(70000, path[0]);
    disk.files["large"].bytes = std::string(LaneHasher::kLaneMost + 1, 'L');
    std::vector<std::string> order;
    const auto told = DigestInLanes(*hash, disk, paths, &order);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "large", "c"})) << hash->name;
    EXPECT_EQ(told.at("large").hex, StrHash(*hash, disk.files["large"].bytes)) << hash->name;
  }
}

// A build capped at a level (HASHSUM_LANES) chooses nothing above it, and
// a row whose length is not its algorithm's gets no lanes.
TEST(LaneKernelFor, HoldsToTheBuildsCap) {
  for (const HashName& hash : HashNames) {
    const LaneKernel* kernel = LaneKernelFor(hash);
    if (kernel == nullptr) continue;
    EXPECT_LE(kernel->level, BuiltLaneCap()) << kernel->name;
    EXPECT_EQ(kernel->compression, LookupLaneFamily(hash.algorithm)->compression);
    const HashName shorter{hash.name, hash.algorithm, hash.size - 1};
    EXPECT_EQ(LaneKernelFor(shorter), nullptr) << hash.name;
  }
  if (BuiltLaneCap() == LaneLevel::kNone) {
    for (const HashName& hash : HashNames) EXPECT_EQ(LaneKernelFor(hash), nullptr) << hash.name;
  }
}

}  // namespace
}  // namespace hashsum
