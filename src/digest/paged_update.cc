// SPDX-License-Identifier: Apache-2.0
#include "digest/paged_update.h"

#include <algorithm>

namespace hashsum {

namespace {

// Pieces of a page: SHA-1 digests bytes from memory about 8% faster in
// pieces this size than in one call (measured)...
constexpr size_t kPiece = 4096;
// ...and with the start of the page four pages ahead asked for, every page
// does not begin with a wait for memory (measured: SHA-1 and SHA-256 about
// 10% faster).
constexpr size_t kAhead = 4 * kPiece;

}  // namespace

void UpdatePaged(DigestState& state, const char* bytes, size_t length) {
  for (size_t at = 0; at < length; at += kPiece) {
    // Both addresses inside the span: one past it is no pointer to form.
    if (kAhead + 64 < length - at) {
      __builtin_prefetch(bytes + at + kAhead);
      __builtin_prefetch(bytes + at + kAhead + 64);
    }
    state.Update(bytes + at, std::min(kPiece, length - at));
  }
}

}  // namespace hashsum
