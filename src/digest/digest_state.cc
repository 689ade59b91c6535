// SPDX-License-Identifier: Apache-2.0
#include "digest/digest_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>

namespace hashsum {

namespace {

std::atomic<DigestFailureHook> failure_hook{nullptr};

// Makes the digest library ready without reading any configuration file.
bool InitDigestLibrary() {
  // The program reads no configuration, and neither may its digest library.
  // Nor does it look algorithms up by their legacy names: without the two
  // NO_ADD_ALL flags the first fetch copies every cipher and digest name into
  // the library's name map, about three quarters of a tiny run's work. The
  // digests are fetched from the default provider by name all the same.
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT |
                                 OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                             nullptr) == 1;
}

const EVP_MD* Fetch(const HashName& hash) {
  if (!InitDigestLibrary()) return nullptr;
  return EVP_MD_fetch(nullptr, hash.algorithm, nullptr);
}

}  // namespace

int StartDigestLibrary(const HashName& hash) {
  // The first fetch fills the library's tables; later ones find it there.
  const EVP_MD* md = Fetch(hash);
  if (md == nullptr) return ENOMEM;
  EVP_MD_free(const_cast<EVP_MD*>(md));
  return 0;
}

void SetDigestFailureHook(DigestFailureHook hook) {
  failure_hook.store(hook, std::memory_order_relaxed);
}

DigestState::DigestState(const HashName& hash)
    : hash_(hash), md_(Fetch(hash)), ctx_(EVP_MD_CTX_new()) {
  failed_ = md_ == nullptr || ctx_ == nullptr;
  Reset();
}

DigestState::~DigestState() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(const_cast<EVP_MD*>(md_));
}

void DigestState::Reset() {
  const DigestFailureHook hook = failure_hook.load(std::memory_order_relaxed);
  failed_ = md_ == nullptr || ctx_ == nullptr || (hook != nullptr && hook()) ||
            EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1;
}

void DigestState::Update(const void* data, size_t size) {
  if (failed_ || size == 0) return;
  failed_ = EVP_DigestUpdate(ctx_, data, size) != 1;
}

void DigestState::CopyFrom(const DigestState& other) {
  failed_ = other.failed_ || ctx_ == nullptr || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1;
}

std::string DigestState::FinishHex() {
  std::string hex;
  FinishHexInto(hex);
  return hex;
}

bool DigestState::FinishHexInto(std::string& out) {
  DigestBytes digest;
  if (!FinishInto(digest)) return false;
  digest.AppendHexTo(out);
  return true;
}

bool DigestState::FinishInto(DigestBytes& out) {
  static_assert(sizeof out.bytes >= EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  const bool ok = !failed_ && EVP_DigestFinal_ex(ctx_, out.bytes, &size) == 1 && size == hash_.size;
  failed_ = true;  // finished: a new message needs Reset
  out.size = ok ? size : 0;
  return ok;
}

void AppendHex(const unsigned char* bytes, size_t size, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

void AppendResultLine(const unsigned char* digest, size_t size, std::string_view path,
                      std::string& out) {
  AppendHex(digest, size, out);
  out.append("  ");
  out.append(path);
  out.push_back('\n');
}

void DigestBytes::AppendHexTo(std::string& out) const { AppendHex(bytes, size, out); }

}  // namespace hashsum
