// SPDX-License-Identifier: Apache-2.0
// Memory that the system reads into: aligned to 4 KiB, for every reader.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace hashsum {

// A read into memory that starts 16 bytes past a page boundary, where the C
// library puts the start of every block of 128 KiB or more, costs the
// kernel's copy five times as much on some processors (AMD EPYC, measured:
// a warm 512 MiB file took 552 ms with its buffer there, 381-388 ms at 0,
// 32, 64 and up to 2048 bytes in). A 4 KiB boundary is a page boundary on
// most systems.
inline constexpr size_t kReadAlignment = 4096;

struct FreeReadBuffer {
  void operator()(char* bytes) const {
    ::operator delete[](bytes, std::align_val_t{kReadAlignment});
  }
};
using ReadBuffer = std::unique_ptr<char[], FreeReadBuffer>;

// `size` bytes, not zeroed (a small input touches one page of a large
// buffer, not all of them), at a 4 KiB boundary. Throws std::bad_alloc.
ReadBuffer NewReadBuffer(size_t size);

}  // namespace hashsum
