// SPDX-License-Identifier: Apache-2.0
// Finding the white space that trimming removes by its bytes, without
// decoding: every white-space character is a well-formed sequence that starts
// with an ASCII or lead byte, so it is recognised by its bytes alone wherever
// it stands, and two of them never overlap.
#pragma once

#include <cstddef>
#include <string_view>

namespace hashsum {

// Length of the white-space character at the start of `bytes`, or 0.
size_t WhiteAt(std::string_view bytes);

// How many white-space bytes begin `bytes`, whole characters only.
size_t LeadingWhite(std::string_view bytes);

// How many white-space bytes end `bytes`, whole characters only.
size_t TrailingWhite(std::string_view bytes);

// How many bytes at the end of `bytes` are the start of a white-space
// character that more bytes could complete (0, 1 or 2).
size_t OpenPrefix(std::string_view bytes);

}  // namespace hashsum
