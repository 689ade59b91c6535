// SPDX-License-Identifier: Apache-2.0
#include "text/control_escape.h"

namespace hashsum {

void AppendControlEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  // \a \b \t \n \v \f \r are 0x07 to 0x0D in order.
  static constexpr char kNamed[] = "abtnvfr";
  out += '\\';
  if (c >= 0x07 && c <= 0x0D) {
    // The offset from 0x07 is the index: a newline, 0x0A, gives 3, which picks 'n'.
    out += kNamed[c - 0x07];
    return;
  }
  out += 'x';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length test comes before the look at the next byte, so a lone 0xC2 that ends the text is
    // kept as it is.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      AppendControlEscape(out, c);
      // Stepping `i` here consumes the second byte; otherwise the next turn would append it raw as
      // well, since IsControl is false from 0x80 up.
      AppendControlEscape(out, static_cast<unsigned char>(text[++i]));
    } else if (IsControl(c)) {
      AppendControlEscape(out, c);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace hashsum
