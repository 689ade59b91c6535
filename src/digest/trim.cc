/*
 * Tests decoded characters for white space and narrows a view from both ends, copying nothing, so
 * the result lives only as long as the caller's bytes.
 */
#include "digest/trim.h"

namespace hashsum {

bool IsWhiteSpace(const Rune& r) {
  if (!r.valid) return false;
  const uint32_t c = r.code;
  // Code points, not bytes: 0xA0 is matched by the pair C2 A0.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view TrimSpace(std::string_view bytes) {
  while (!bytes.empty()) {
    const Rune r = DecodeRune(bytes);
    if (!IsWhiteSpace(r)) break;
    bytes.remove_prefix(r.length);
  }
  // All-white input is already empty here.
  while (!bytes.empty()) {
    const Rune r = DecodeLastRune(bytes);
    if (!IsWhiteSpace(r)) break;
    bytes.remove_suffix(r.length);
  }
  return bytes;
}

}  // namespace hashsum
