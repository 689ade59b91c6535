// Matching of one directory entry name against one name pattern, the piece of
// an operand between two "/". Written by hand because the C library's
// matchers treat leading dots, "!", collation and escapes differently.
#pragma once

#include <string_view>

namespace hashsum {

enum class MatchResult { kMatch, kNoMatch, kMalformed };

// Whole-name, byte-exact match. `*` takes any run of characters, `?` one
// character, `[...]` one character in the set and `[^...]` one not in it; a
// backslash quotes the next character, in and out of sets. A character is a
// UTF-8 sequence, a byte that is not valid UTF-8 counting as one. No wildcard
// takes a "/", which only a literal "/" matches. The whole pattern is checked
// first, so a malformed one is reported even where the name fails earlier.
MatchResult MatchName(std::string_view pattern, std::string_view name);

// True when `s` holds any of the wildcard characters * ? [ and backslash.
bool HasWildcard(std::string_view s);

}  // namespace hashsum
