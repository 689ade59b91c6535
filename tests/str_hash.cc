// SPDX-License-Identifier: Apache-2.0
#include "str_hash.h"

#include <openssl/evp.h>

namespace hashsum {

std::string StrHash(const HashName& hash, std::string_view bytes) {
  EVP_MD* md = EVP_MD_fetch(nullptr, hash.algorithm, nullptr);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok || size != hash.size) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[out[i] >> 4]);
    hex.push_back(kDigits[out[i] & 0x0F]);
  }
  return hex;
}

}  // namespace hashsum
