// SPDX-License-Identifier: Apache-2.0
// The name matcher and the lexical path normalisation. The input is a
// pattern and a name separated by the first NUL byte (without one, the
// name is the pattern itself); the whole input is also a path to clean.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/match.h"
#include "fuzz_check.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace hashsum {
namespace {

// "\" before every character: the pattern that matches `name` literally.
std::string Escaped(std::string_view name, size_t* characters) {
  std::string out;
  *characters = 0;
  while (!name.empty()) {
    const Rune r = DecodeRune(name);
    out += '\\';
    out += name.substr(0, r.length);
    name.remove_prefix(r.length);
    ++*characters;
  }
  return out;
}

// The matcher's work: the star's start moves on at most once per name
// character, and between two moves each element is tried once, a set at the
// cost of a binary search over its members, which never exceeds its length
// in the pattern. So (name + 2) x (2 x pattern + 2) steps, whatever the sets.
void CheckWork(std::string_view pattern, std::string_view name) {
  const std::optional<NamePattern> compiled = CompilePattern(pattern);
  FUZZ_CHECK(compiled.has_value() == (MatchName(pattern, "") != MatchResult::kMalformed));
  if (!compiled) return;
  uint64_t steps = 0;
  const bool matched = MatchPattern(*compiled, name, &steps);
  FUZZ_CHECK(matched == (MatchName(pattern, name) == MatchResult::kMatch));
  FUZZ_CHECK(steps <= (uint64_t{name.size()} + 2) * (2 * uint64_t{pattern.size()} + 2));
}

void CheckMatch(std::string_view pattern, std::string_view name) {
  CheckWork(pattern, name);
  const MatchResult got = MatchName(pattern, name);
  FUZZ_CHECK(got == MatchResult::kMatch || got == MatchResult::kNoMatch ||
             got == MatchResult::kMalformed);
  // The pattern is checked whole before any name: malformed is malformed for every name.
  FUZZ_CHECK((got == MatchResult::kMalformed) ==
             (MatchName(pattern, "") == MatchResult::kMalformed));
  if (!HasWildcard(pattern)) FUZZ_CHECK(MatchName(pattern, pattern) == MatchResult::kMatch);

  if (name.find('/') != std::string_view::npos) return;  // no wildcard takes a "/"
  FUZZ_CHECK(MatchName("*", name) == MatchResult::kMatch);
  size_t characters = 0;
  FUZZ_CHECK(MatchName(Escaped(name, &characters), name) == MatchResult::kMatch);
  FUZZ_CHECK(MatchName(std::string(characters, '?'), name) == MatchResult::kMatch);
  if (characters > 0) {
    FUZZ_CHECK(MatchName(std::string(characters - 1, '?'), name) == MatchResult::kNoMatch);
  }
}

void CheckClean(std::string_view path) {
  const std::string clean = CleanPath(path);
  FUZZ_CHECK(!clean.empty());
  FUZZ_CHECK(CleanPath(clean) == clean);
  FUZZ_CHECK((clean.front() == '/') == (!path.empty() && path.front() == '/'));
  if (clean == "/" || clean == ".") return;
  FUZZ_CHECK(clean.back() != '/');
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean.find("/./") == std::string::npos);
  // Element by element: no ".", and ".." only in a leading run of a relative path.
  bool names_seen = clean.front() == '/';
  size_t start = clean.front() == '/' ? 1 : 0;
  while (start <= clean.size()) {
    size_t end = clean.find('/', start);
    if (end == std::string::npos) end = clean.size();
    const std::string_view element = std::string_view(clean).substr(start, end - start);
    FUZZ_CHECK(!element.empty() && element != ".");
    if (element == "..") {
      FUZZ_CHECK(!names_seen);
    } else {
      names_seen = true;
    }
    start = end + 1;
  }
}

}  // namespace
}  // namespace hashsum

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? input : input.substr(nul + 1);
  hashsum::CheckMatch(pattern, name);
  hashsum::CheckClean(input);
  hashsum::CheckClean(name);
  return 0;
}
