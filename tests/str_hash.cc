// SPDX-License-Identifier: Apache-2.0
#include "str_hash.h"

#include <openssl/evp.h>

namespace hashsum {

namespace {

// Both digest functions fetch the algorithm by name from OpenSSL, check the digest's length
// against `hash.size` and have the bytes spelled out here, 0xAF as "af". A failure at any of those
// steps gives an empty string.
std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

std::string StrHash(const HashName& hash, std::string_view bytes) {
  EVP_MD* md = EVP_MD_fetch(nullptr, hash.algorithm, nullptr);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok || size != hash.size) return {};
  return Hex(out, size);
}

std::string StreamHash(const HashName& hash, const std::function<std::string_view()>& next) {
  EVP_MD* md = EVP_MD_fetch(nullptr, hash.algorithm, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = md != nullptr && ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  // `ok` is tested first, so after a failed update `next` is not called again. A piece need only
  // stay valid until the following call.
  for (std::string_view piece; ok && !(piece = next()).empty();) {
    ok = EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &size) == 1 && size == hash.size;
  // Reached on failure too: both frees accept the null that a failed fetch or allocation leaves.
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return ok ? Hex(out, size) : std::string();
}

}  // namespace hashsum
