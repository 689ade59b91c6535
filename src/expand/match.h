// SPDX-License-Identifier: Apache-2.0
// Matching of one directory entry name against one name pattern, the piece of
// an operand between two "/". Written by hand because the C library's
// matchers treat leading dots, "!", collation and escapes differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace hashsum {

enum class MatchResult { kMatch, kNoMatch, kMalformed };

// Whole-name, byte-exact match. `*` takes any run of characters, `?` one
// character, `[...]` one character in the set and `[^...]` one not in it; a
// backslash quotes the next character, in and out of sets. A character is a
// UTF-8 sequence, a byte that is not valid UTF-8 counting as one. No wildcard
// takes a "/", which only a literal "/" matches. The whole pattern is checked
// first, so a malformed one is reported even where the name fails earlier.
MatchResult MatchName(std::string_view pattern, std::string_view name);

// The characters that make an operand a pattern rather than a name: * ? [
// and backslash.
inline constexpr std::string_view kWildcards = "*?[\\";

// True when `s` holds any of kWildcards.
bool HasWildcard(std::string_view s);

// One element of a compiled pattern: a star, or something that takes one
// character.
struct PatternElement {
  enum class Kind : uint8_t { kStar, kAny, kLiteral, kSet };
  Kind kind = Kind::kAny;
  bool negate = false;  // kSet: `[^...]`
  uint8_t length = 0;   // kLiteral: bytes of the character in `bytes`
  char bytes[4] = {};
  uint32_t first = 0;  // kSet: its ranges, NamePattern::ranges[first, last)
  uint32_t last = 0;
};

// A pattern checked and decoded once, so that matching many names neither
// re-checks it nor re-reads its sets: each set is sorted, merged ranges.
struct NamePattern {
  std::vector<PatternElement> elements;
  std::vector<CodeRange> ranges;  // a set's members and runs of members
};

// Nothing when the pattern is malformed.
std::optional<NamePattern> CompilePattern(std::string_view pattern);

// The same answer as MatchName for the pattern compiled. Costs at most about
// (name length + 1) x (pattern elements + 1) steps, a set member look-up
// a binary search; when `steps` is given, that work is added to it.
bool MatchPattern(const NamePattern& pattern, std::string_view name, uint64_t* steps = nullptr);

}  // namespace hashsum
