// SPDX-License-Identifier: Apache-2.0
#include "trim.h"

#include <gtest/gtest.h>

#include <string>

namespace hashsum {
namespace {

struct TrimCase {
  std::string in;
  std::string out;
};

TEST(TrimSpace, Table) {
  const TrimCase cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"abc\n", "abc"},
      {"  abc \r\n", "abc"},
      {"a b", "a b"},
      {"\n a\tb \n", "a\tb"},
      {std::string("\0", 1), std::string("\0", 1)},  // NUL is data
      {"\x1c\x1d\x1e\x1fx", "\x1c\x1d\x1e\x1fx"},    // separators are not space
      {"abc\x85", "abc\x85"},                        // lone 0x85 is not NEL
      {"abc\xa0", "abc\xa0"},                        // lone 0xA0 is not NBSP
      {"abc\xc2\xa0", "abc"},                        // NBSP
      {"\xc2\x85"
       "abc\xc2\x85",
       "abc"},                             // NEL
      {"\xe1\x9a\x80x\xe3\x80\x80", "x"},  // ogham space, ideographic space
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xa8\xe2\x80\xa9", "x"},
      {"x\xe2\x80\xaf\xe2\x81\x9f", "x"},  // U+202F, U+205F
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},  // zero width space stays
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // BOM stays
      {"x\xe1\xa0\x8e", "x\xe1\xa0\x8e"},  // U+180E stays
      {" \xe2\x80 ", "\xe2\x80"},          // truncated sequence is data
      {" \xc0\xa0 ", "\xc0\xa0"},          // overlong space is data
      {"\xa0 x", "\xa0 x"},                // trimming stops at bad byte
      {"x \xe2\x80\x80\xa0", "x \xe2\x80\x80\xa0"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(std::string(TrimSpace(c.in)), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace hashsum
