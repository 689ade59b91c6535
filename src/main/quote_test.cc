// SPDX-License-Identifier: Apache-2.0
#include "main/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace hashsum {
namespace {

struct QuoteCase {
  std::string input;
  std::string expected;
};

TEST(QuoteValueTest, EscapesExactlyWhatIsNotPrintable) {
  // Adjacent literals keep a hex escape from swallowing the next character.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"a b~", R"("a b~")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      // The seven named controls.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other control bytes and DEL.
      {std::string("\0", 1), R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // Bytes outside well-formed UTF-8: one escape per byte.
      {"\x80", R"("\x80")"},
      {"\x80"
       "a",
       R"("\x80a")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},  // truncated two-byte
      {"\xe4\xb8"
       "z",
       R"("\xe4\xb8z")"},                             // truncated three-byte
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},          // truncated four-byte
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf5", R"("\xf5")"},
      {"\xc3"
       "\xa9\xa9",
       "\"\xc3\xa9\\xa9\""},  // é, then a stray continuation
      // Printable non-ASCII stays as it is.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},          // 中
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600 emoji
      {"\xcc\x81", "\"\xcc\x81\""},                  // U+0301 combining mark
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself is a symbol
      // Non-printable non-ASCII characters.
      {"\xc2\x85", R"("\u0085")"},              // C1 control NEL
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xe3\x80\x80", R"("\u3000")"},          // ideographic space
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xcd\xb8", R"("\u0378")"},              // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // noncharacter
      // A mix, to see that decoding resumes correctly after each escape.
      {"x\"\xc2\xa0\x80\xe4\xb8\xad\n", "\"x\\\"\\u00a0\\x80\xe4\xb8\xad\\n\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteValue(c.input), c.expected) << "input bytes: " << c.input;
  }
}

}  // namespace
}  // namespace hashsum
