// SPDX-License-Identifier: Apache-2.0
#include "text/control_escape.h"

#include <gtest/gtest.h>

namespace hashsum {
namespace {

TEST(ControlEscape, ControlsEscapedEverythingElseKept) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"two\nlines", "two\\nlines"},
      {std::string_view("\a\b\t\n\v\f\r", 7), "\\a\\b\\t\\n\\v\\f\\r"},
      {std::string_view("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      // C1 controls in UTF-8 (CSI, NEL); a no-break space is no control.
      {"x\xc2\x9b"
       "2J\xc2\x85y\xc2\xa0",
       "x\\xc2\\x9b2J\\xc2\\x85y\xc2\xa0"},
      {"end\xc2", "end\xc2"},
      // A backslash, non-ASCII text and bytes that are not UTF-8 print as the
      // result lines print them.
      {"back\\slash caf\xc3\xa9 \xff", "back\\slash caf\xc3\xa9 \xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hashsum
