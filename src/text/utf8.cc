// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

namespace hashsum {

// Decodes one character from either end of a byte string. The lead byte fixes the sequence length
// and narrows the range of the second byte; the backward decoder looks for a likely start and
// hands the tail to the forward one.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  const Rune invalid{b0, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return invalid;
  }
  // Must come before p[1] is read, as the sequence may be cut short.
  if (s.size() < need + 1) return invalid;
  if (p[1] < lo || p[1] > hi) return invalid;
  for (size_t i = 1; i <= need; ++i) {
    if (!IsContinuation(p[i])) return invalid;
    // For E4 B8 AD, cp goes from 0x4 to 0x138 to 0x4E2D.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, need + 1, true};
}

Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t end = s.size();
  const unsigned char last = p[end - 1];
  if (last < 0x80) return {last, 1, true};
  // Find the start of the sequence: at most three continuation bytes back.
  size_t start = end - 1;
  const size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(p[start])) --start;
  const Rune r = DecodeRune(s.substr(start));
  // Reaching the end matters: E2 80 80 80 decodes validly from 0 with length 3, but end is 4.
  if (r.valid && start + r.length == end) return r;
  return {last, 1, false};
}

}  // namespace hashsum
