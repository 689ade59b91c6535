#include "expand/match.h"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace hashsum {

namespace {

constexpr size_t kNone = std::string_view::npos;

// Reads one set member at `*i`, escaped or not. False where a member cannot
// stand: the end of the pattern, an unescaped "-" or "]", invalid UTF-8.
bool ReadSetChar(std::string_view p, size_t* i, uint32_t* code) {
  if (*i >= p.size() || p[*i] == '-' || p[*i] == ']') return false;
  if (p[*i] == '\\') ++*i;
  const Rune r = DecodeRune(p.substr(*i));
  if (!r.valid) return false;
  *i += static_cast<size_t>(r.length);
  *code = r.code;
  return true;
}

// Scans the set opening at p[start] == '['. Returns the index after its
// closing "]", or kNone when the set is malformed. With a name character
// `c`, `*hit` tells whether the set takes it; a byte that is not valid UTF-8
// is never a member.
size_t ScanSet(std::string_view p, size_t start, const Rune* c, bool* hit) {
  size_t i = start + 1;
  const bool negate = i < p.size() && p[i] == '^';
  if (negate) ++i;
  bool in = false;
  bool any = false;
  for (;;) {
    if (i >= p.size()) return kNone;
    if (any && p[i] == ']') break;
    uint32_t lo;
    if (!ReadSetChar(p, &i, &lo)) return kNone;
    uint32_t hi = lo;
    if (i < p.size() && p[i] == '-') {
      ++i;
      if (!ReadSetChar(p, &i, &hi)) return kNone;
    }
    if (c != nullptr && c->valid && lo <= c->code && c->code <= hi) in = true;
    any = true;
  }
  if (hit != nullptr) *hit = in != negate;
  return i + 1;
}

bool IsWellFormed(std::string_view p) {
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '\\') {
      if (i + 1 == p.size()) return false;
      i += 1 + static_cast<size_t>(DecodeRune(p.substr(i + 1)).length);
    } else if (p[i] == '[') {
      i = ScanSet(p, i, nullptr, nullptr);
      if (i == kNone) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Matches the one-character element at p[pi] (anything but `*`) against the
// name character `c` that starts `rest`. Returns the index after the element,
// or kNone when it does not match.
size_t MatchElement(std::string_view p, size_t pi, std::string_view rest, const Rune& c) {
  const bool slash = rest.front() == '/';
  switch (p[pi]) {
    case '?':
      return slash ? kNone : pi + 1;
    case '[': {
      bool hit = false;
      const size_t end = ScanSet(p, pi, &c, &hit);
      return hit && !slash ? end : kNone;
    }
    case '\\':
      ++pi;
      break;
    default:
      break;
  }
  // A literal: the same character, so a stray byte never matches part of a
  // longer sequence.
  const size_t len = static_cast<size_t>(DecodeRune(p.substr(pi)).length);
  if (len != static_cast<size_t>(c.length) || p.substr(pi, len) != rest.substr(0, len)) {
    return kNone;
  }
  return pi + len;
}

// Backtracking to the last `*` alone suffices because no wildcard takes a
// "/": the name's slashes pair off with the pattern's literal ones, so
// stretching an earlier `*` never opens a match the last one misses.
bool Matches(std::string_view p, std::string_view name) {
  size_t pi = 0;
  size_t ni = 0;
  size_t star_pi = kNone;
  size_t star_ni = 0;
  while (pi < p.size() || ni < name.size()) {
    if (pi < p.size()) {
      if (p[pi] == '*') {
        star_pi = pi++;
        star_ni = ni;
        continue;
      }
      if (ni < name.size()) {
        const std::string_view rest = name.substr(ni);
        const Rune c = DecodeRune(rest);
        const size_t next = MatchElement(p, pi, rest, c);
        if (next != kNone) {
          pi = next;
          ni += static_cast<size_t>(c.length);
          continue;
        }
      }
    }
    if (star_pi == kNone || star_ni == name.size() || name[star_ni] == '/') return false;
    star_ni += static_cast<size_t>(DecodeRune(name.substr(star_ni)).length);
    pi = star_pi + 1;
    ni = star_ni;
  }
  return true;
}

}  // namespace

MatchResult MatchName(std::string_view pattern, std::string_view name) {
  if (!IsWellFormed(pattern)) return MatchResult::kMalformed;
  return Matches(pattern, name) ? MatchResult::kMatch : MatchResult::kNoMatch;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

}  // namespace hashsum
