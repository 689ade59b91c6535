// SPDX-License-Identifier: Apache-2.0
// The white space that standard input is stripped of: the one list of code
// points that the byte scans (white_scan.cc) derive their patterns from, and
// that the reference trim of the tests decodes against.
#pragma once

#include <array>

#include "text/utf8.h"

namespace hashsum {

// ASCII tab to carriage return and space, and the Unicode space characters.
// Only a well-formed sequence is ever white space.
inline constexpr std::array<CodeRange, 10> kWhiteSpace{{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},      // next line
    {0xA0, 0xA0},      // no-break space
    {0x1680, 0x1680},  // ogham space mark
    {0x2000, 0x200A},  // en quad to hair space
    {0x2028, 0x2029},  // line and paragraph separators
    {0x202F, 0x202F},  // narrow no-break space
    {0x205F, 0x205F},  // medium mathematical space
    {0x3000, 0x3000},  // ideographic space
}};

}  // namespace hashsum
