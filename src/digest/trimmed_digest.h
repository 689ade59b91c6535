// SPDX-License-Identifier: Apache-2.0
// The digest of a byte stream stripped of leading and trailing white space,
// computed as the bytes arrive, in memory that does not grow with the input.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "digest/digest_state.h"

namespace hashsum {

// Leading white space is dropped as it arrives. White space after data is
// held back until a later character shows whether it is interior (then it is
// digested) or trailing (then it is never digested). A short run is held as
// bytes; a long one is digested into a copy of the state instead, which
// becomes the state if data follows. White space is recognised by its bytes
// (white_scan.h), and only at the start of the input and the end of each
// chunk: the bytes between are digested unseen. Only a prefix of a
// character cut by a chunk boundary waits for the next chunk.
class TrimmedDigest {
 public:
  explicit TrimmedDigest(const HashName& hash);

  void Feed(std::string_view chunk);
  // A non-white character has been fed: from here on every byte costs a
  // digest update (or a copy held back), not just a look.
  bool Started() const { return started_; }
  // The hex digest of everything fed, trimmed; empty on a library failure.
  std::string Finish();

  // Held white space beyond this many bytes is digested into the copy.
  static constexpr size_t kMaxHeld = 64 * 1024;

 private:
  void Process(std::string_view data);
  void Hold(std::string_view white);

  const HashName& hash_;
  // The digest of the data up to its last non-white character.
  std::unique_ptr<DigestState> committed_;
  // committed_ plus the white space after it, once a run grows long.
  std::unique_ptr<DigestState> spill_;
  bool started_ = false;  // a non-white character was seen
  bool spilled_ = false;  // the held run lives in spill_, not in held_
  std::string held_;      // white space after the last non-white character
  std::string carry_;     // a cut-off prefix of a white-space character
};

}  // namespace hashsum
