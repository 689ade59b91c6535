// SPDX-License-Identifier: Apache-2.0
// Control characters written as escapes, so that a name shown in a message
// stays on one line and cannot move the cursor of a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace hashsum {

// A C0 control character or DEL.
constexpr bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends the escape of the control character `c`: \a \b \t \n \v \f \r for
// those, \xHH (lowercase) for the others.
void AppendControlEscape(std::string& out, unsigned char c);

// `text` with each control character escaped, and each C1 control in UTF-8
// (U+0080 to U+009F: U+009B begins a command as ESC [ does) as the escapes of
// its two bytes; every other byte, a backslash included, as it is.
std::string EscapeControls(std::string_view text);

}  // namespace hashsum
