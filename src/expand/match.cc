// SPDX-License-Identifier: Apache-2.0
#include "expand/match.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "text/utf8.h"

namespace hashsum {

namespace {

using Kind = PatternElement::Kind;

// Reads one set member at `*i`, escaped or not. False where a member cannot
// stand: the end of the pattern, an unescaped "-" or "]", invalid UTF-8.
bool ReadSetChar(std::string_view p, size_t* i, uint32_t* code) {
  if (*i >= p.size() || p[*i] == '-' || p[*i] == ']') return false;
  if (p[*i] == '\\') ++*i;
  const Rune r = DecodeRune(p.substr(*i));
  if (!r.valid) return false;
  *i += r.length;
  *code = r.code;
  return true;
}

// Reads the set opening at p[*i] == '[' into `out`, its ranges sorted and
// merged at the end of `ranges`, and moves `*i` past its closing "]". False
// when the set is malformed.
bool ReadSet(std::string_view p, size_t* i, PatternElement* out, std::vector<CodeRange>* ranges) {
  size_t j = *i + 1;
  out->kind = Kind::kSet;
  out->negate = j < p.size() && p[j] == '^';
  if (out->negate) ++j;
  const size_t first = ranges->size();
  bool any = false;
  for (;;) {
    if (j >= p.size()) return false;
    if (any && p[j] == ']') break;
    CodeRange r;
    if (!ReadSetChar(p, &j, &r.lo)) return false;
    r.hi = r.lo;
    if (j < p.size() && p[j] == '-') {
      ++j;
      if (!ReadSetChar(p, &j, &r.hi)) return false;
    }
    if (r.lo <= r.hi) ranges->push_back(r);  // a reversed range takes nothing
    any = true;
  }
  *i = j + 1;
  const auto begin = ranges->begin() + static_cast<std::ptrdiff_t>(first);
  std::sort(begin, ranges->end(), [](CodeRange a, CodeRange b) { return a.lo < b.lo; });
  auto merged = begin;
  for (auto it = begin; it != ranges->end(); ++it) {
    if (it != begin && it->lo <= merged->hi + uint64_t{1}) {
      merged->hi = std::max(merged->hi, it->hi);
    } else if (it != begin) {
      *++merged = *it;
    }
  }
  if (begin != ranges->end()) ranges->erase(merged + 1, ranges->end());
  out->first = static_cast<uint32_t>(first);
  out->last = static_cast<uint32_t>(ranges->size());
  return true;
}

// A literal character: the whole UTF-8 sequence at p[i], or one stray byte.
PatternElement Literal(std::string_view p, size_t i) {
  PatternElement e;
  e.kind = Kind::kLiteral;
  e.length = static_cast<uint8_t>(DecodeRune(p.substr(i)).length);
  std::memcpy(e.bytes, p.data() + i, e.length);
  return e;
}

bool InSet(const NamePattern& p, const PatternElement& e, uint32_t code, uint64_t* steps) {
  // The last range starting at or below `code`.
  uint32_t lo = e.first;
  uint32_t hi = e.last;
  while (lo < hi) {
    ++*steps;
    const uint32_t mid = lo + (hi - lo) / 2;
    if (p.ranges[mid].lo <= code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo > e.first && code <= p.ranges[lo - 1].hi;
}

// Whether the one-character element `e` takes the name character `c`, which
// starts `rest`.
bool Takes(const NamePattern& p, const PatternElement& e, std::string_view rest, const Rune& c,
           uint64_t* steps) {
  const bool slash = rest.front() == '/';
  switch (e.kind) {
    case Kind::kAny:
      return !slash;
    case Kind::kSet:
      // A byte that is not valid UTF-8 is never a member.
      return !slash && (c.valid && InSet(p, e, c.code, steps)) != e.negate;
    case Kind::kLiteral:
      // The same character, so a stray byte never matches part of a longer
      // sequence.
      return c.length == e.length && std::memcmp(rest.data(), e.bytes, e.length) == 0;
    case Kind::kStar:
      break;
  }
  return false;
}

}  // namespace

std::optional<NamePattern> CompilePattern(std::string_view p) {
  NamePattern out;
  size_t i = 0;
  while (i < p.size()) {
    PatternElement e;
    switch (p[i]) {
      case '*':
        ++i;
        // A run of stars takes what one does.
        if (!out.elements.empty() && out.elements.back().kind == Kind::kStar) continue;
        e.kind = Kind::kStar;
        break;
      case '?':
        ++i;
        e.kind = Kind::kAny;
        break;
      case '[':
        if (!ReadSet(p, &i, &e, &out.ranges)) return std::nullopt;
        break;
      case '\\':
        if (i + 1 == p.size()) return std::nullopt;
        e = Literal(p, i + 1);
        i += 1 + e.length;
        break;
      default:
        e = Literal(p, i);
        i += e.length;
        break;
    }
    out.elements.push_back(e);
  }
  return out;
}

// Backtracking to the last `*` alone suffices because no wildcard takes a
// "/": the name's slashes pair off with the pattern's literal ones, so
// stretching an earlier `*` never opens a match the last one misses. Each
// retry moves the star's start one character on, and between two retries
// the pattern is walked at most once: (name + 1) x (elements + 1) steps.
bool MatchPattern(const NamePattern& pattern, std::string_view name, uint64_t* steps) {
  uint64_t ignored = 0;
  if (steps == nullptr) steps = &ignored;
  const std::vector<PatternElement>& el = pattern.elements;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t pi = 0;
  size_t ni = 0;
  size_t star_pi = kNone;
  size_t star_ni = 0;
  while (pi < el.size() || ni < name.size()) {
    ++*steps;
    if (pi < el.size()) {
      if (el[pi].kind == Kind::kStar) {
        star_pi = pi++;
        star_ni = ni;
        continue;
      }
      if (ni < name.size()) {
        const std::string_view rest = name.substr(ni);
        const Rune c = DecodeRune(rest);
        if (Takes(pattern, el[pi], rest, c, steps)) {
          ++pi;
          ni += c.length;
          continue;
        }
      }
    }
    if (star_pi == kNone || star_ni == name.size() || name[star_ni] == '/') return false;
    star_ni += DecodeRune(name.substr(star_ni)).length;
    pi = star_pi + 1;
    ni = star_ni;
  }
  return true;
}

MatchResult MatchName(std::string_view pattern, std::string_view name) {
  const std::optional<NamePattern> compiled = CompilePattern(pattern);
  if (!compiled) return MatchResult::kMalformed;
  return MatchPattern(*compiled, name) ? MatchResult::kMatch : MatchResult::kNoMatch;
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of(kWildcards) != std::string_view::npos;
}

}  // namespace hashsum
