// The white space that standard input is stripped of, and the one-shot strip.
#pragma once

#include <string_view>

#include "text/utf8.h"

namespace hashsum {

// ASCII tab to carriage return and space, and the Unicode spaces U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// when well-formed. An ill-formed sequence is never white space.
bool IsWhiteSpace(const Rune& r);

// `bytes` without leading and trailing white space, one character at a time
// from each end, stopping at the first character that is not white space.
std::string_view TrimSpace(std::string_view bytes);

}  // namespace hashsum
