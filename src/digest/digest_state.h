// SPDX-License-Identifier: Apache-2.0
// A streaming digest over the digest library, for one algorithm of the
// table. The algorithm is fetched once per object and the context reused, so
// digesting many files costs no per-file look-up or allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "digest/catalogue.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace hashsum {

// Starts the digest library and fetches the algorithm of `hash` on the
// calling thread, so that threads started later find both done. Returns 0,
// or ENOMEM when the library could not be started or gave no algorithm: with
// a row of the table it knows, that is a process that ran out of memory.
int StartDigestLibrary(const HashName& hash);

// For tests only: when set, asked at every Reset whether the library is to
// fail for this message, as it does when memory runs out. Any thread may
// call it.
using DigestFailureHook = bool (*)();
void SetDigestFailureHook(DigestFailureHook hook);

// Appends `size` bytes as lowercase hex, two digits per byte, high nibble
// first.
void AppendHex(const unsigned char* bytes, size_t size, std::string& out);

// Appends a file's result line, "hex  path\n", its digest's bytes as hex
// (AppendHex) and the path exactly as given.
void AppendResultLine(const unsigned char* digest, size_t size, std::string_view path,
                      std::string& out);

// A finished digest: its bytes, as many as the algorithm gives (64 at most).
struct DigestBytes {
  unsigned char bytes[64] = {};
  size_t size = 0;
  // Appends it as lowercase hex, two digits per byte, high nibble first.
  void AppendHexTo(std::string& out) const;
};

class DigestState {
 public:
  explicit DigestState(const HashName& hash);
  ~DigestState();
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;

  // Starts a fresh message. A failure of the library at any step (with an
  // algorithm it knows, a failure to allocate) shows at the finish.
  void Reset();
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // False once the library has failed for this message.
  bool Ok() const { return !failed_; }
  // The digest's length in bytes.
  size_t Size() const { return hash_.size; }
  // Makes this state a copy of `other` (same algorithm), message so far included.
  void CopyFrom(const DigestState& other);
  // The digest of the message as lowercase hex, or empty if the library
  // failed at any step since Reset: a result is never made up.
  std::string FinishHex();
  // The same, appended to `out`; false (and `out` untouched) on a failure.
  bool FinishHexInto(std::string& out);
  // The digest's bytes into `out`; false on a failure.
  bool FinishInto(DigestBytes& out);

 private:
  const HashName& hash_;
  const evp_md_st* md_;
  evp_md_ctx_st* ctx_;
  bool failed_ = false;
};

}  // namespace hashsum
