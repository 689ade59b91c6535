// SPDX-License-Identifier: Apache-2.0
#include "digest/growing_paths.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace hashsum {

GrowingPaths::~GrowingPaths() {
  std::allocator<Entry> allocator;
  for (size_t k = 0; k < segments_.size() && segments_[k] != nullptr; ++k) {
    const size_t start = SegmentStart(k), capacity = kFirst << k;
    const size_t used = size_ > start ? std::min(size_ - start, capacity) : 0;
    std::destroy_n(segments_[k], used);
    allocator.deallocate(segments_[k], capacity);
  }
}

void GrowingPaths::Push(std::string path, FileKind kind) {
  const size_t k = SegmentOf(size_);
  // Past the last segment only if the count wrapped: no memory holds that.
  if (k >= segments_.size()) throw std::bad_alloc();
  // Allocated, not constructed: only the entries in use touch memory.
  if (segments_[k] == nullptr) segments_[k] = std::allocator<Entry>().allocate(kFirst << k);
  std::construct_at(segments_[k] + (size_ - SegmentStart(k)), Entry{std::move(path), kind});
  ++size_;
}

}  // namespace hashsum
