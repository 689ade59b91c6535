// SPDX-License-Identifier: Apache-2.0
// The one-shot digest the tests compare the program's streamed digests with:
// the whole message handed to the digest library at once, apart from
// DigestState.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "digest/catalogue.h"

namespace hashsum {

// The digest of `bytes` as lowercase hex, two digits per byte, high nibble
// first; empty on a library failure.
std::string StrHash(const HashName& hash, std::string_view bytes);

// The same for a message too large to hold: the concatenation of the pieces
// `next` returns, up to the first empty one.
std::string StreamHash(const HashName& hash, const std::function<std::string_view()>& next);

}  // namespace hashsum
