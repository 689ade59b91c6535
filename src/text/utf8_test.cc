// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace hashsum {
namespace {

// Checks the UTF-8 decoder from both ends of a string, then the encoder at the edges of each
// length, and last a round trip over every code point that is not a surrogate. The decoding tables
// pair raw bytes with the code, length and validity expected; for ill-formed input the code is a
// single byte's value and the length is 1.
struct Case {
  std::string bytes;
  uint32_t code;
  size_t length;
  bool valid;
};

TEST(DecodeRune, Table) {
  // The "z" after E4 B8 AD must stay unconsumed; in E2 80 z it stands where a continuation byte is
  // due, so only E2 is taken.
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\xc2\xa0", 0xA0, 2, true},
      {"\xe4\xb8\xadz", 0x4E2D, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0x80, 1, false},      // lone continuation
      {"\xc0\xaf", 0xC0, 1, false},  // overlong
      {"\xc1\xbf", 0xC1, 1, false},
      {"\xe0\x80\xaf", 0xE0, 1, false},      // overlong
      {"\xed\xa0\x80", 0xED, 1, false},      // surrogate
      {"\xf0\x80\x80\xaf", 0xF0, 1, false},  // overlong
      {"\xf4\x90\x80\x80", 0xF4, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xF5, 1, false},
      {"\xe2\x80", 0xE2, 1, false},  // truncated
      {"\xe2\x80z", 0xE2, 1, false},
  };
  for (const Case& c : cases) {
    const Rune r = DecodeRune(c.bytes);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeLastRune, Table) {
  // Failures report the last byte, not the lead: E2 80 gives 0x80.
  const Case cases[] = {
      {"xa", 'a', 1, true},
      {"x\xc2\xa0", 0xA0, 2, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"x\xa0", 0xA0, 1, false},
      {"\xe2\x80", 0x80, 1, false},
      {"\x80\x80\x80\x80\x80", 0x80, 1, false},
      {"\xe2\x80\x80\x80", 0x80, 1, false},  // one continuation too many
      {"\xed\xa0\x80", 0x80, 1, false},
  };
  for (const Case& c : cases) {
    const Rune r = DecodeLastRune(c.bytes);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

// The first and last code point of each length, against their known bytes.
TEST(EncodeRune, LengthBoundaries) {
  // Zero needs a counted string, since a literal "\0" would convert to an empty one.
  const std::pair<uint32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [code, bytes] : cases) {
    const EncodedRune e = EncodeRune(code);
    // A four-byte encoding fills the array with no terminator, so the length must be passed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.bytes), e.length), bytes)
        << std::hex << code;
  }
}

// Every scalar value decodes back from its encoding, whole.
TEST(EncodeRune, DecodesBackEverywhere) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // DecodeRune refuses surrogates, so they cannot make the round trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const EncodedRune e = EncodeRune(c);
    const Rune r = DecodeRune(std::string_view(reinterpret_cast<const char*>(e.bytes), e.length));
    // An assertion rather than an expectation, so that one fault does not print up to a million
    // failures.
    ASSERT_TRUE(r.valid && r.code == c && r.length == e.length) << std::hex << c;
  }
}

}  // namespace
}  // namespace hashsum
