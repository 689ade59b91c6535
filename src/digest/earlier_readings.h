// SPDX-License-Identifier: Apache-2.0
// What the earlier readings of a file whose status moved while they were
// made saw: so that a later reading can tell whether it sees the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "digest/catalogue.h"
#include "digest/digest_state.h"

namespace hashsum {

// A reading of a file that changed meanwhile may hold bytes the file never
// held together (or at all: on Linux a read racing a cut can copy out zeros
// the cut put into a cached page). A later reading whose first bytes, as
// many as an earlier reading read, give the same digest saw those bytes
// alike: the file held them, and that digest is its line. Holds the length
// and digest of each earlier reading; nothing is allocated after it is made.
class EarlierReadings {
 public:
  static constexpr size_t kMax = 2;
  static constexpr uint64_t kNone = ~uint64_t{0};

  explicit EarlierReadings(const HashName& hash);

  // Forgets every reading: a new file.
  void Clear() { count_ = 0; }
  // The least length of an earlier reading that is at least `at`; kNone
  // when there is none.
  uint64_t NextCheck(uint64_t at) const;
  // `state` holds the digest of a later reading's first `length` bytes:
  // whether an earlier reading of that length saw the same; its digest is
  // then Agreed(). `state` itself is left as it was.
  bool Agrees(uint64_t length, const DigestState& state);
  // The hex digest of the reading agreed with.
  const std::string& Agreed() const { return readings_[agreed_].hex; }
  // Keeps a finished reading of `length` bytes, whose digest `state` holds
  // (and which it finishes); false when the library gave no digest.
  bool Add(uint64_t length, DigestState& state);

 private:
  struct Reading {
    uint64_t length = 0;
    std::string hex;
  };
  DigestState copy_;
  std::string hex_;  // the later reading's digest so far
  std::array<Reading, kMax> readings_;
  size_t count_ = 0;
  size_t agreed_ = 0;
};

}  // namespace hashsum
