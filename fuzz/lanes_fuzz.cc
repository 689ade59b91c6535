// SPDX-License-Identifier: Apache-2.0
// Every lane kernel this processor runs against the digest library, on
// random mixes of messages. The input's first byte picks the algorithm and
// how many blocks go through the kernel at a time; then each message is a
// two-byte length (little-endian, a multiple of 4 bytes past it taken from
// the input) and an offset byte, its bytes read from the input where it
// points, wrapping, so that short inputs make long messages too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digest/catalogue.h"
#include "fuzz_check.h"
#include "lanes/lane_family.h"
#include "lanes/lane_kernel.h"
#include "lanes_in_memory.h"
#include "str_hash.h"

namespace hashsum {
namespace {

void Check(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const HashName& hash = HashNames[(data[0] & 0x0f) % HashNames.size()];
  const size_t step = (data[0] >> 4) == 0 ? ~size_t{0} : data[0] >> 4;
  const LaneFamily* family = LookupLaneFamily(hash.algorithm);
  if (family == nullptr) return;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> bytes;
  for (size_t at = 0; at + 3 <= input.size() && bytes.size() < 64; at += 3) {
    const auto low = static_cast<uint8_t>(input[at]), high = static_cast<uint8_t>(input[at + 1]);
    // Up to 16 KiB + 3 a message: past four of the largest buffers' blocks.
    const size_t length = (static_cast<size_t>(high) << 8 | low) % (16 * 1024 + 4);
    std::string message(length, '\0');
    const size_t from = static_cast<uint8_t>(input[at + 2]);
    for (size_t k = 0; k < length && !input.empty(); ++k) {
      message[k] = input[(from + k * 7 + k / 13) % input.size()];
    }
    bytes.push_back(std::move(message));
  }
  std::vector<std::string_view> messages(bytes.begin(), bytes.end());
  const LaneFeatures features = ProcessorFeatures();
  for (const LaneKernel& kernel : LaneKernels()) {
    if (kernel.compression != family->compression || !Runs(features, kernel.level)) continue;
    const std::vector<std::string> digests = test::DigestInLanes(*family, kernel, messages, step);
    FUZZ_CHECK(digests.size() == messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
      FUZZ_CHECK(digests[i] == StrHash(hash, messages[i]));
  }
}

}  // namespace
}  // namespace hashsum

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hashsum::Check(data, size);
  return 0;
}
