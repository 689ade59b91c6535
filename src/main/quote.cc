// SPDX-License-Identifier: Apache-2.0
#include "main/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/control_escape.h"
#include "text/utf8.h"

namespace hashsum {

namespace {

#include "main/printable_ranges.inc"

// The binary search relies on kPrintableRanges being sorted and free of overlaps, with `hi`
// inclusive; a code above the last range finds no entry and counts as not printable.
bool IsPrintable(uint32_t code) {
  // First range whose end is not below `code`; printable if it starts early enough.
  const auto* it =
      std::lower_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), code,
                       [](const CodeRange& range, uint32_t value) { return range.hi < value; });
  return it != std::end(kPrintableRanges) && it->lo <= code;
}

void AppendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  // Highest digit first, zero-padded: 0xa0 with 4 digits shifts by 12, 8, 4, 0 and gives 00a0.
  // Bits above `digits` digits are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string QuoteValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  while (!value.empty()) {
    const Rune rune = DecodeRune(value);
    const std::string_view bytes = value.substr(0, rune.length);
    // `bytes` stays usable, as only the view moves on. The loop ends only if `rune.length` is at
    // least 1, for a bad byte too.
    value.remove_prefix(rune.length);
    if (!rune.valid) {
      AppendEscape(out, "\\x", rune.code, 2);  // one escape per bad byte
      continue;
    }
    const uint32_t c = rune.code;
    switch (c) {
      case '"':
        out += "\\\"";
        // Goes on with the while loop, past the checks below, which would append the character
        // again.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    // The range check must come before the cast: U+010A cut to a byte would be 0x0A, a line feed.
    if (c < 0x80 && IsControl(static_cast<unsigned char>(c))) {
      AppendControlEscape(out, static_cast<unsigned char>(c));
    } else if (IsPrintable(c)) {
      out += bytes;
    } else if (c < 0x10000) {
      // Four digits hold up to U+FFFF; U+E0001 would lose its leading e, so it takes eight.
      AppendEscape(out, "\\u", c, 4);
    } else {
      AppendEscape(out, "\\U", c, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace hashsum
