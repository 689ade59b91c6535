// SPDX-License-Identifier: Apache-2.0
// Strict UTF-8 decoding shared by trimming, pattern matching and quoting,
// and the encoding that white-space scanning derives its byte patterns from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hashsum {

// One decoded character. An ill-formed sequence decodes as one invalid
// character of length 1, so that the next byte is looked at afresh.
struct Rune {
  uint32_t code = 0;  // the code point; the byte value when !valid
  size_t length = 0;  // bytes consumed, 0 only for empty input
  bool valid = false;
};

// Decodes the first character of `s`: no overlong forms, no surrogates,
// nothing above U+10FFFF.
Rune DecodeRune(std::string_view s);

// Decodes the last character of `s`, with the same strictness: a tail that
// does not end in a complete well-formed sequence gives an invalid rune of
// length 1 (its last byte).
Rune DecodeLastRune(std::string_view s);

// A byte that continues a multi-byte sequence, 0x80 to 0xBF.
constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Inclusive range of code points.
struct CodeRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
};

// The UTF-8 bytes of one code point, which must be at most U+10FFFF and not
// a surrogate.
struct EncodedRune {
  unsigned char bytes[4] = {};
  size_t length = 0;
};

constexpr EncodedRune EncodeRune(uint32_t c) {
  EncodedRune e;
  if (c < 0x80) {
    e.bytes[0] = static_cast<unsigned char>(c);
    e.length = 1;
    return e;
  }
  e.length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // Continuation bytes from the last, six bits each; the lead byte takes the
  // rest behind its length marker.
  for (size_t i = e.length - 1; i > 0; --i) {
    e.bytes[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  constexpr unsigned char kMarker[] = {0, 0, 0xC0, 0xE0, 0xF0};
  e.bytes[0] = static_cast<unsigned char>(kMarker[e.length] | c);
  return e;
}

}  // namespace hashsum
