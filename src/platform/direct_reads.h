// SPDX-License-Identifier: Apache-2.0
// Reading a file's bytes that the system does not hold in memory straight
// from the device into buffers of the reader's own, past the system's page
// cache, with the next requests in flight while the caller digests: no page
// of the cache to fill, no copy out of it, and no second thread. One file
// per system (direct_reads_linux.cc; direct_reads_none.cc offers none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hashsum {

class DirectReads {
 public:
  virtual ~DirectReads() = default;

  // Starts reading the open regular file `fd` from `offset` (a multiple of
  // kAlign) up to `end`. False where the file's system refuses such reads:
  // nothing was read then, and the descriptor is as it was.
  virtual bool Start(int fd, uint64_t offset, uint64_t end) = 0;
  // The next bytes, in order, in `*bytes` (valid until the next call): a
  // count above 0; 0 once `end` is reached; -1 where the bytes gave out
  // before it (a failed read, or the file shortened meanwhile), nothing of
  // that stretch handed out: whoever reads on from where the bytes handed
  // out end learns what it was.
  virtual long Next(const char** bytes) = 0;
  // Ends the reading (requests still in flight are waited for, so that no
  // buffer is written after) and puts the descriptor back to reading
  // through the cache. False where it could not be (the caller is then to
  // read the descriptor no more).
  virtual bool Stop() = 0;

  static constexpr uint64_t kAlign = 4096;
};

// How many requests of how many bytes (a multiple of DirectReads::kAlign) a
// reader keeps in flight.
struct ReaderShape {
  size_t block = 0;
  int depth = 0;
};

// One of this system's readers per shape, so that as many files may be read
// at once; their buffers are one allocation, and one request queue serves
// them all. None where the system has no such reads, or the buffers or the
// queue could not be had (the caller reads as before).
std::vector<std::unique_ptr<DirectReads>> NewSystemDirectReads(std::span<const ReaderShape> shapes);

}  // namespace hashsum
