// SPDX-License-Identifier: Apache-2.0
#include "digest/white_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"
#include "trim.h"

namespace hashsum {
namespace {

// The byte scans against decoding one character at a time.
size_t DecodedLeading(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const Rune r = DecodeRune(s.substr(i));
    if (!IsWhiteSpace(r)) break;
    i += r.length;
  }
  return i;
}

size_t DecodedTrailing(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    const Rune r = DecodeLastRune(s.substr(0, n));
    if (!IsWhiteSpace(r)) break;
    n -= r.length;
  }
  return s.size() - n;
}

std::string Utf8(uint32_t c) {
  const EncodedRune e = EncodeRune(c);
  return std::string(reinterpret_cast<const char*>(e.bytes), e.length);
}

// The byte patterns made from kWhiteSpace when compiling and the decoded
// check against it agree on every character.
TEST(WhiteScan, EveryCodePointAgreesWithTheDecodedSet) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = Utf8(c);
    const size_t want = IsWhiteSpace(DecodeRune(s)) ? s.size() : 0;
    ASSERT_EQ(WhiteAt(s), want) << std::hex << c;
    ASSERT_EQ(LeadingWhite(s), want) << std::hex << c;
    ASSERT_EQ(TrailingWhite(s), want) << std::hex << c;
  }
}

// One odd piece at every position of a run of white space long enough for
// the block scan: its edges, block boundaries, and a cut character.
TEST(WhiteScan, OnePieceInLongRuns) {
  const std::string runs[] = {std::string(200, ' '), std::string(131, '\t'), " \n\r\v\f\t"};
  const std::string pieces[] = {
      "x",    "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\x8b",  // data, NBSP, ideographic, not white
      "\xa0", "\xe2\x80", "\xc2",         std::string(1, '\0'),
  };
  for (const std::string& base : runs) {
    // Make the run longer than a few blocks.
    std::string run;
    while (run.size() < 200) run += base;
    for (const std::string& piece : pieces) {
      for (size_t at = 0; at <= run.size(); ++at) {
        std::string s = run;
        s.insert(at, piece);
        ASSERT_EQ(LeadingWhite(s), DecodedLeading(s)) << testing::PrintToString(piece) << at;
        ASSERT_EQ(TrailingWhite(s), DecodedTrailing(s)) << testing::PrintToString(piece) << at;
      }
    }
  }
}

// Multi-byte white space mixed into ASCII runs: the block test fails on most
// blocks, and every character must still be passed over whole.
TEST(WhiteScan, MixedRuns) {
  const std::string units[] = {"\xc2\xa0", "\xe2\x80\x80", "\xe2\x80\xaf", "\xc2\x85"};
  for (const std::string& unit : units) {
    for (size_t spaces : {0u, 1u, 7u, 63u, 64u, 65u}) {
      std::string run;
      while (run.size() < 600) run += std::string(spaces, ' ') + unit;
      EXPECT_EQ(LeadingWhite(run), run.size());
      EXPECT_EQ(TrailingWhite(run), run.size());
      const std::string framed = "a" + run + "b";
      EXPECT_EQ(LeadingWhite(framed), 0u);
      EXPECT_EQ(TrailingWhite(framed), 0u);
      EXPECT_EQ(TrailingWhite("a" + run), run.size());
      EXPECT_EQ(LeadingWhite(run + "b"), run.size());
    }
  }
}

TEST(WhiteScan, OpenPrefix) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},         {"x", 0},        {"x\xc2", 1},    {"\xe1", 1},     {"\xe1\x9a", 2},
      {"\xe2\x80", 2}, {"\xe2\x81", 2}, {"\xe3\x80", 2}, {"\xe3\x81", 0}, {"\xe2\x80\x80", 0},
      {"\xe4", 0},     {"\xc3", 0},
  };
  for (const auto& [bytes, open] : cases) {
    EXPECT_EQ(OpenPrefix(bytes), open) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace hashsum
