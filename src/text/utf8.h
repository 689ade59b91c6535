// Strict UTF-8 decoding shared by trimming, pattern matching and quoting.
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

}  // namespace hashsum
