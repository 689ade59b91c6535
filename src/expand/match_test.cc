// SPDX-License-Identifier: Apache-2.0
#include "expand/match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "text/utf8.h"

namespace hashsum {
namespace {

constexpr MatchResult kYes = MatchResult::kMatch;
constexpr MatchResult kNo = MatchResult::kNoMatch;
constexpr MatchResult kBad = MatchResult::kMalformed;

// Printable form of a byte string, so failures show stray bytes.
std::string Show(const std::string& s) {
  std::string out;
  for (const char byte : s) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

TEST(MatchNameTest, Table) {
  // é is U+00E9 (c3 a9), à U+00E0, ü U+00FC, € U+20AC (e2 82 ac).
  struct Case {
    std::string pattern;
    std::string name;
    MatchResult want;
  } const cases[] = {
      // Literals: byte-exact, case-sensitive, whole name.
      {"abc", "abc", kYes},
      {"abc", "abd", kNo},
      {"abc", "ABC", kNo},
      {"abc", "ab", kNo},
      {"ab", "abc", kNo},
      {"", "", kYes},
      {"", "a", kNo},
      {"]", "]", kYes},
      {"a-b^!", "a-b^!", kYes},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", kYes},
      {"\xff", "\xff", kYes},
      // A stray byte is a character of its own, never part of a sequence.
      {"\xc3*", "\xc3\xa9", kNo},
      {"*\xa9", "\xc3\xa9", kNo},
      {"\xc3\xa9*", "\xc3\xa9x", kYes},
      // Star.
      {"*", "", kYes},
      {"*", "anything.txt", kYes},
      {"*", ".profile", kYes},
      {".*", ".profile", kYes},
      {".*", "profile", kNo},
      {"*.txt", "notes.txt", kYes},
      {"*.txt", "notes.txt.bak", kNo},
      {"a*c", "ac", kYes},
      {"a*c", "abbbc", kYes},
      {"a*c", "abbbd", kNo},
      {"*ab", "aaab", kYes},
      {"*a*b*c", "xaybzc", kYes},
      {"*a*b*c", "xaybzcd", kNo},
      {"a**b", "axxb", kYes},
      {"*a*a*a*a*a*a*a*a*b", std::string(60, 'a'), kNo},
      {"*a*a*a*a*a*a*a*a*b", std::string(60, 'a') + "b", kYes},
      {"*", "a/b", kNo},
      {"a*b", "a/b", kNo},
      {"*/*", "a/b", kYes},
      {"*[^\xc3\xa9]", "\xc3\xa9", kNo},  // a star takes whole characters
      {"*?", "\xc3\xa9", kYes},
      // Question mark: one character, multi-byte or stray byte.
      {"?", "a", kYes},
      {"?", "", kNo},
      {"?", "ab", kNo},
      {"?", "\xc3\xa9", kYes},
      {"??", "\xc3\xa9", kNo},
      {"a?c",
       "a\xe2\x82\xac"
       "c",
       kYes},
      {"?", "\xff", kYes},
      {"?", "\xc3", kYes},
      {"??", "\xe2\x82", kYes},  // a cut-off sequence is two stray bytes
      {"?", "\xe2\x82", kNo},
      {"?", "/", kNo},
      // Sets.
      {"[abc]", "b", kYes},
      {"[abc]", "d", kNo},
      {"[abc]", "ab", kNo},
      {"[a-c]", "b", kYes},
      {"[a-c]", "d", kNo},
      {"[a-cx-z]", "y", kYes},
      {"[z-a]", "m", kNo},
      {"[^a-c]", "d", kYes},
      {"[^a-c]", "b", kNo},
      {"[!x]", "!", kYes},
      {"[!x]", "x", kYes},
      {"[!x]", "y", kNo},
      {"[[]", "[", kYes},
      {"[^^]", "^", kNo},
      {"[^^]", "a", kYes},
      {"[a^]", "^", kYes},
      {"[\\^a]", "^", kYes},
      {"[\\^a]", "b", kNo},
      {"[\\]]", "]", kYes},
      {"[\\-]", "-", kYes},
      {"[a\\-z]", "-", kYes},
      {"[a\\-z]", "m", kNo},
      {"[\\]-a]", "^", kYes},
      // Members overlapping, adjacent, repeated and out of order.
      {"[d-fa-cb]", "e", kYes},
      {"[d-fa-cb]", "c", kYes},
      {"[a-bd-e]", "c", kNo},
      {"[x-za-ca-c]", "y", kYes},
      {"[^a-cc-e]", "d", kNo},
      {"[^a-cc-e]", "f", kYes},
      {"[ecab]", "d", kNo},
      {"[z-ab]", "b", kYes},
      {"[a-\\z]", "m", kYes},
      {"[\xc3\xa9]", "\xc3\xa9", kYes},
      {"[\xc3\xa0-\xc3\xbc]", "\xc3\xa9", kYes},
      {"[\xc3\xa0-\xc3\xbc]", "z", kNo},
      {"[a-\xe2\x82\xac]", "\xc3\xa9", kYes},
      {"[\xc3\xa9]", "\xc3", kNo},
      {"[^\xc3\xa9]", "\xe9", kYes},  // stray byte e9 is not U+00E9
      {"[\xc2\x80-\xc3\xbf]", "\xe9", kNo},
      {"[^a]", "\xff", kYes},
      {"[^a]", "/", kNo},
      {"x[0-9][0-9]", "x42", kYes},
      {"x[0-9][0-9]", "x4", kNo},
      // Escapes outside sets.
      {"\\*", "*", kYes},
      {"\\*", "a", kNo},
      {"\\?", "?", kYes},
      {"\\?", "a", kNo},
      {"\\[x]", "[x]", kYes},
      {"\\[x]", "x", kNo},
      {"\\\\", "\\", kYes},
      {"\\a", "a", kYes},
      {"\\\xc3\xa9", "\xc3\xa9", kYes},
      {"\\\xff", "\xff", kYes},
      // Malformed, wherever the fault stands.
      {"[", "[", kBad},
      {"[abc", "a", kBad},
      {"[]", "]", kBad},
      {"[]a]", "a", kBad},
      {"[^]", "a", kBad},
      {"[^]]", "a", kBad},
      {"[-a]", "-", kBad},
      {"[a-]", "a", kBad},
      {"[a-b-c]", "a", kBad},
      {"[a--]", "a", kBad},
      {"[a-\\", "a", kBad},
      {"[a\\", "a", kBad},
      {"[\xff]", "\xff", kBad},
      {"[^\xc3]", "a", kBad},
      {"[\\\xff]", "\xff", kBad},
      {"[a-\xe2\x82]", "a", kBad},
      {"\\", "\\", kBad},
      {"a\\", "a", kBad},
      {"x[", "a", kBad},
      {"?[]", "", kBad},
      {"abc\\", "xyz", kBad},
      {"*[a-", "zzz", kBad},
      {"[a]*[", "a", kBad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchName(c.pattern, c.name), c.want)
        << "pattern \"" << Show(c.pattern) << "\" name \"" << Show(c.name) << "\"";
  }
}

// Patterns that make naive matchers blow up, each with a bound on the steps
// the matcher may take: star retries and set look-ups, whatever the size of
// the sets.
TEST(MatchPatternTest, HostilePatternsStayWithinTheirBound) {
  const std::string long_name = std::string(254, 'a') + "y";
  const std::string big_set = "[" + std::string(120000, 'b') + "]";
  std::string many_members = "[";
  for (uint32_t c = 0x4E00; c < 0x4E00 + 2 * 3000; c += 2) {  // 3,000 single CJK characters
    const EncodedRune e = EncodeRune(c);
    many_members.append(reinterpret_cast<const char*>(e.bytes), e.length);
  }
  many_members += "]";
  struct Case {
    std::string pattern;
    std::string name;
    MatchResult want;
    uint64_t bound;
  } const cases[] = {
      // One star retried at every position, a set of 120,000 members, 1
      // distinct, behind it: 256 starts, 2 elements each, a 1-probe look-up.
      {"*" + big_set + "x", long_name, kNo, 256 * 3 * 2},
      {"*" + big_set + "y", std::string(200, 'b') + "y", kYes, 202 * 3 * 2},
      // 3,000 distinct members: a look-up is 12 probes, not 3,000.
      {"*" + many_members + "x", long_name, kNo, 256 * 3 * 13},
      {"*" + many_members, "\xe4\xb8\x80", kYes, 4 * 13},
      // Many stars: only the last one is ever retried.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(255, 'a'), kNo, 256 * 27},
      {std::string(2000, '*') + "b", std::string(255, 'a'), kNo, 256 * 3},
      {"*?*?*?*?*?*?*?*?*?*?x", std::string(255, 'a'), kNo, 256 * 22},
      {"*[^b]*[^b]*[^b]*[^b]x", std::string(255, 'a'), kNo, 256 * 10 * 2},
      {"*" + std::string(100, '?') + "x", std::string(255, 'a'), kNo, 256 * 102},
      // Stray bytes: one character each, retried once each.
      {"*\xc3\xa9", std::string(255, '\xc3'), kNo, 256 * 3},
  };
  for (const Case& c : cases) {
    const std::optional<NamePattern> p = CompilePattern(c.pattern);
    ASSERT_TRUE(p.has_value()) << Show(c.pattern.substr(0, 40));
    uint64_t steps = 0;
    EXPECT_EQ(MatchPattern(*p, c.name, &steps) ? kYes : kNo, c.want)
        << Show(c.pattern.substr(0, 40));
    EXPECT_LE(steps, c.bound) << Show(c.pattern.substr(0, 40));
    EXPECT_EQ(MatchName(c.pattern, c.name), c.want) << Show(c.pattern.substr(0, 40));
  }
}

TEST(HasWildcardTest, FourCharacters) {
  EXPECT_FALSE(HasWildcard(""));
  EXPECT_FALSE(HasWildcard("./a b/c.d-e!^]{}~"));
  EXPECT_FALSE(HasWildcard("\xc3\xa9\xff"));
  for (const char* s : {"*", "a?", "[x", "a\\b", "dir/x*.txt"}) EXPECT_TRUE(HasWildcard(s)) << s;
}

}  // namespace
}  // namespace hashsum
