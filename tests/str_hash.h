// SPDX-License-Identifier: Apache-2.0
// The one-shot digest the tests compare the program's streamed digests with:
// the whole message handed to the digest library at once, apart from
// DigestState.
#pragma once

#include <string>
#include <string_view>

#include "digest/catalogue.h"

namespace hashsum {

// The digest of `bytes` as lowercase hex, two digits per byte, high nibble
// first; empty on a library failure.
std::string StrHash(const HashName& hash, std::string_view bytes);

}  // namespace hashsum
