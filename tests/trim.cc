// SPDX-License-Identifier: Apache-2.0
#include "trim.h"

#include <algorithm>

#include "digest/white_space.h"

namespace hashsum {

// Front and back are cut by whole decoded characters, each tested against inclusive code ranges;
// the result still points into the caller's bytes.
bool IsWhiteSpace(const Rune& r) {
  return r.valid && std::any_of(kWhiteSpace.begin(), kWhiteSpace.end(), [&r](const CodeRange& w) {
           return r.code >= w.lo && r.code <= w.hi;
         });
}

std::string_view TrimSpace(std::string_view bytes) {
  while (!bytes.empty()) {
    const Rune r = DecodeRune(bytes);
    if (!IsWhiteSpace(r)) break;
    bytes.remove_prefix(r.length);
  }
  // Input that was all white space is already empty here.
  while (!bytes.empty()) {
    const Rune r = DecodeLastRune(bytes);
    if (!IsWhiteSpace(r)) break;
    bytes.remove_suffix(r.length);
  }
  return bytes;
}

}  // namespace hashsum
