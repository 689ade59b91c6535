// SPDX-License-Identifier: Apache-2.0
#include "digest/growing_paths.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hashsum {
namespace {

std::string PathOf(size_t i) { return "folder/" + std::to_string(i) + std::string(i % 40, 'x'); }
FileKind KindOf(size_t i) { return static_cast<FileKind>(i % 4); }

// Across the boundaries of the first segments (1,024, then 2,048 more...),
// every entry reads back as it went in.
TEST(GrowingPathsTest, EveryEntryReadsBackAcrossSegments) {
  GrowingPaths paths;
  constexpr size_t kCount = 1024 + 2048 + 4096 + 3;
  for (size_t i = 0; i < kCount; ++i) paths.Push(PathOf(i), KindOf(i));
  ASSERT_EQ(paths.Size(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(paths.Path(i), PathOf(i)) << i;
    ASSERT_EQ(paths.Kind(i), KindOf(i)) << i;
  }
}

// A reader reads the entries published so far while the appending thread
// goes on; an entry it read once is the same when read again at the end
// (nothing moved), and the thread sanitizer sees no race.
TEST(GrowingPathsTest, PublishedEntriesReadWhileAppending) {
  GrowingPaths paths;
  std::mutex mutex;
  std::condition_variable more;
  size_t published = 0;
  constexpr size_t kCount = 20000;
  std::thread writer([&] {
    for (size_t i = 0; i < kCount; ++i) {
      paths.Push(PathOf(i), KindOf(i));
      if (i % 7 == 0 || i + 1 == kCount) {
        std::lock_guard<std::mutex> lock(mutex);
        published = i + 1;
        more.notify_one();
      }
    }
  });
  std::vector<const std::string*> seen;
  for (size_t read = 0; read < kCount;) {
    size_t known;
    {
      std::unique_lock<std::mutex> lock(mutex);
      more.wait(lock, [&] { return published > read; });
      known = published;
    }
    for (; read < known; ++read) {
      ASSERT_EQ(paths.Path(read), PathOf(read));
      seen.push_back(&paths.Path(read));
    }
  }
  writer.join();
  for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], &paths.Path(i)) << i;
}

}  // namespace
}  // namespace hashsum
