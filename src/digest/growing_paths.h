// SPDX-License-Identifier: Apache-2.0
// Paths that one thread appends while others read those already published:
// the list of a run whose later folders are still being listed. An entry,
// once in, never moves, so a reader needs no lock to reach it, only to
// learn how many there are (published under the run's lock).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/disk.h"

namespace hashsum {

class GrowingPaths {
 public:
  GrowingPaths() = default;
  GrowingPaths(const GrowingPaths&) = delete;
  GrowingPaths& operator=(const GrowingPaths&) = delete;
  ~GrowingPaths();

  // The appending thread's: adds a path at index Size(); may throw
  // std::bad_alloc, leaving the entries before it as they were.
  void Push(std::string path, FileKind kind);
  size_t Size() const { return size_; }

  // Entry `i`, below a count the appending thread published after adding it.
  const std::string& Path(size_t i) const { return At(i).path; }
  FileKind Kind(size_t i) const { return At(i).kind; }

 private:
  struct Entry {
    std::string path;
    FileKind kind;
  };
  // Segment k holds kFirst << k entries, each allocated when the one before
  // is full and never moved: a few dozen segments reach any count, and
  // their table is fixed, so reading it races with no append.
  static constexpr size_t kFirstBits = 10;
  static constexpr size_t kFirst = size_t{1} << kFirstBits;
  // Without adding kFirst first, which would wrap for the largest i.
  static constexpr size_t SegmentOf(size_t i) {
    return static_cast<size_t>(std::bit_width((i >> kFirstBits) + 1)) - 1;
  }
  static constexpr size_t SegmentStart(size_t k) { return (kFirst << k) - kFirst; }
  const Entry& At(size_t i) const {
    const size_t k = SegmentOf(i);
    return segments_[k][i - SegmentStart(k)];
  }

  std::array<Entry*, sizeof(size_t) * 8 - kFirstBits + 1> segments_{};
  size_t size_ = 0;
};

}  // namespace hashsum
