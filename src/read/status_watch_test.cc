// SPDX-License-Identifier: Apache-2.0
#include "read/status_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace hashsum {
namespace {

// Spans of 4 bytes, from a stream of `spans` spans; fails once `fail_at`
// are out.
class Spans final : public ByteSource {
 public:
  Spans(int spans, int fail_at = -1) : spans_(spans), fail_at_(fail_at) {}
  long Next(const char** bytes) override {
    if (given_ == fail_at_) return -1;
    if (given_ == spans_) {
      end_ = true;
      return 0;
    }
    ++given_;
    *bytes = "abcd";
    return 4;
  }
  bool AtEnd() const override { return end_; }
  int Error() const override { return EIO; }

 private:
  int spans_, fail_at_, given_ = 0;
  bool end_ = false;
};

// Shows the statuses in order, the last for any later query.
class ShowingDisk final : public test::FailingDisk {
 public:
  std::vector<PathStatus> shown;
  size_t queries = 0;
  PathStatus FStat(int) override { return shown[std::min(queries++, shown.size() - 1)]; }
};

PathStatus Shown(uint64_t size, int64_t modified) {
  return {.ok = true, .is_regular = true, .size = size, .modified = modified};
}

// Counts what it hands on, to its end or to where it stops.
int Drain(ByteSource& source) {
  int spans = 0;
  const char* bytes = nullptr;
  while (source.Next(&bytes) > 0) ++spans;
  return spans;
}

TEST(StatusWatch, ReadsToTheEndWhileTheStatusHolds) {
  ShowingDisk disk;
  disk.shown = {Shown(0, 5)};
  Spans spans(3);
  StatusWatch watched(spans, disk, 3, Shown(0, 5));
  EXPECT_EQ(Drain(watched), 3);
  EXPECT_TRUE(watched.AtEnd());
}

TEST(StatusWatch, StopsOnceTheSizeOrTimeMovesOrTheQueryFails) {
  struct Case {
    const char* what;
    PathStatus moved;
  } cases[] = {
      {"grown", Shown(4, 5)},
      {"written", Shown(0, 6)},
      {"no status", PathStatus{.error = EIO}},
  };
  for (const Case& c : cases) {
    ShowingDisk disk;
    disk.shown = {Shown(0, 5), c.moved};  // moved from the second query on
    Spans spans(100);
    StatusWatch watched(spans, disk, 3, Shown(0, 5));
    EXPECT_EQ(Drain(watched), 2) << c.what;  // the span it saw move with is handed on
    EXPECT_FALSE(watched.AtEnd()) << c.what;
    EXPECT_EQ(disk.queries, 2u) << c.what;
  }
}

TEST(StatusWatch, PassesOnAFailedRead) {
  ShowingDisk disk;
  disk.shown = {Shown(0, 5)};
  Spans spans(10, 1);
  StatusWatch watched(spans, disk, 3, Shown(0, 5));
  const char* bytes = nullptr;
  EXPECT_EQ(watched.Next(&bytes), 4);
  EXPECT_EQ(watched.Next(&bytes), -1);
  EXPECT_EQ(watched.Error(), EIO);
}

}  // namespace
}  // namespace hashsum
