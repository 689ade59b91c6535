#include "digest/catalogue.h"

namespace hashsum {

const HashName* LookupHashName(std::string_view name) {
  for (const HashName& entry : HashNames) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace hashsum
