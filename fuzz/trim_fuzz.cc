// SPDX-License-Identifier: Apache-2.0
// The streaming trim against the one-shot one: TrimmedDigest fed in chunks
// must give the digest of the whole input trimmed at once, and the byte scans
// for white space must find the edges the one-shot trim finds.
//
// Input: one byte choosing the algorithm, then records of a header byte and
// up to 63 data bytes. Header bits 0-5: the data length; bit 6: the data is
// repeated (two more bytes, little-endian, give the extra count), so that a
// small input can reach the long white-space runs; bit 7: the repetitions
// arrive as one chunk instead of one chunk each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digest/catalogue.h"
#include "digest/digest_state.h"
#include "digest/trimmed_digest.h"
#include "digest/white_scan.h"
#include "fuzz_check.h"
#include "str_hash.h"
#include "trim.h"

namespace {

constexpr size_t kMaxTotal =
    3 * hashsum::TrimmedDigest::kMaxHeld;  // room for long runs, still fast

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const hashsum::HashName& hash = hashsum::HashNames[data[0] % hashsum::HashNames.size()];
  std::string whole;
  std::vector<size_t> ends;  // where each chunk stops in `whole`
  size_t at = 1;
  while (at < size && whole.size() < kMaxTotal) {
    const uint8_t header = data[at++];
    size_t repeat = 1;
    if ((header & 0x40) != 0 && size - at >= 2) {
      repeat += data[at] | static_cast<size_t>(data[at + 1]) << 8;
      at += 2;
    }
    const size_t length = std::min<size_t>(header & 0x3F, size - at);
    const std::string_view piece(reinterpret_cast<const char*>(data) + at, length);
    at += length;
    for (size_t i = 0; i < repeat && whole.size() < kMaxTotal; ++i) {
      whole += piece;
      if ((header & 0x80) == 0) ends.push_back(whole.size());
    }
    if ((header & 0x80) != 0) ends.push_back(whole.size());
  }

  hashsum::TrimmedDigest streamed(hash);
  size_t from = 0;
  for (const size_t to : ends) {
    streamed.Feed(std::string_view(whole).substr(from, to - from));
    from = to;
  }
  const std::string got = streamed.Finish();
  const std::string_view trimmed = hashsum::TrimSpace(whole);
  const std::string want = hashsum::StrHash(hash, trimmed);
  FUZZ_CHECK(!want.empty());
  FUZZ_CHECK(got == want);

  const size_t leading =
      trimmed.empty() ? whole.size() : static_cast<size_t>(trimmed.data() - whole.data());
  const size_t trailing = trimmed.empty() ? whole.size() : whole.size() - leading - trimmed.size();
  FUZZ_CHECK(hashsum::LeadingWhite(whole) == leading);
  FUZZ_CHECK(hashsum::TrailingWhite(whole) == trailing);
  return 0;
}
