// SPDX-License-Identifier: Apache-2.0
// The reference trim: the one-shot strip, decoding one character at a time,
// that the streamed TrimmedDigest and the byte scans of white_scan.h are
// checked against, here and in the trim fuzz target. Simple on purpose, and
// so too slow for the program itself.
#pragma once

#include <string_view>

#include "text/utf8.h"

namespace hashsum {

// A well-formed character listed in kWhiteSpace (digest/white_space.h). An
// ill-formed sequence is never white space.
bool IsWhiteSpace(const Rune& r);

// `bytes` without leading and trailing white space, one character at a time
// from each end, stopping at the first character that is not white space.
std::string_view TrimSpace(std::string_view bytes);

}  // namespace hashsum
