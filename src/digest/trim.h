// The white space that standard input is stripped of, and the one-shot strip.
#pragma once

#include <string_view>

#include "text/utf8.h"

namespace hashsum {

// A well-formed character listed in kWhiteSpace (white_space.h). An
// ill-formed sequence is never white space.
bool IsWhiteSpace(const Rune& r);

// `bytes` without leading and trailing white space, one character at a time
// from each end, stopping at the first character that is not white space.
std::string_view TrimSpace(std::string_view bytes);

}  // namespace hashsum
