#include "digest/catalogue.h"

namespace hashsum {

const HashName* LookupHashName(std::string_view name) {
  for (const HashName& entry : HashNames) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void AppendHex(const unsigned char* bytes, size_t size, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

std::string ToHex(const unsigned char* bytes, size_t size) {
  std::string out;
  out.reserve(size * 2);
  AppendHex(bytes, size, out);
  return out;
}

}  // namespace hashsum
