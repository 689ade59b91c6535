// SPDX-License-Identifier: Apache-2.0
#include "read/read_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace hashsum {
namespace {

// Every size a reader asks for, large ones included (where the C library's
// own blocks start 16 bytes in), starts at a page boundary and is whole.
TEST(ReadBuffer, PageAlignedWhateverTheSize) {
  std::vector<ReadBuffer> held;  // held together, so none reuses another's place
  for (const size_t size : {size_t{1}, size_t{4096}, size_t{128 * 1024}, size_t{1024 * 1024},
                            size_t{4 * 1024 * 1024 + 1}}) {
    ReadBuffer buffer = NewReadBuffer(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.get()) % kReadAlignment, 0u) << size;
    std::memset(buffer.get(), 0x5a, size);
    EXPECT_EQ(buffer[size - 1], 0x5a) << size;
    held.push_back(std::move(buffer));
  }
}

}  // namespace
}  // namespace hashsum
