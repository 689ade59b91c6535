// SPDX-License-Identifier: Apache-2.0
// Feeding a digest bytes fresh from memory rather than from the processor's
// caches: whatever a file was read into.
#pragma once

#include <cstddef>

#include "digest/digest_state.h"

namespace hashsum {

// Hands `length` bytes to `state` a page at a time, the pages ahead asked
// for meanwhile: the processor's own prefetching stops at each page's end.
void UpdatePaged(DigestState& state, const char* bytes, size_t length);

}  // namespace hashsum
