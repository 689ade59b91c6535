// SPDX-License-Identifier: Apache-2.0
// Double-quoting of a value for error messages, so that any byte string,
// valid UTF-8 or not, shows up readable and unambiguous on one line.
#pragma once

#include <string>
#include <string_view>

namespace hashsum {

// Returns `value` between double quotes. Inside, '"' and '\' get a backslash;
// bell, backspace, form feed, line feed, carriage return and the two tabs
// become \a \b \f \n \r \t \v; other ASCII controls, DEL and every byte that
// is not part of well-formed UTF-8 become \xHH; other non-printable characters
// become \uHHHH or \UHHHHHHHH. Hex digits are lowercase. Printable characters
// (letters, marks, numbers, punctuation, symbols and the ASCII space) are kept
// as they are, non-ASCII ones included.
std::string QuoteValue(std::string_view value);

}  // namespace hashsum
