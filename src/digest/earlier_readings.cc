// SPDX-License-Identifier: Apache-2.0
#include "digest/earlier_readings.h"

namespace hashsum {

EarlierReadings::EarlierReadings(const HashName& hash) : copy_(hash) {
  // Two hex digits per digest byte: a 32-byte digest fills 64 characters, so later appends fit
  // without allocating.
  hex_.reserve(2 * hash.size);
  for (Reading& reading : readings_) reading.hex.reserve(2 * hash.size);
}

uint64_t EarlierReadings::NextCheck(uint64_t at) const {
  uint64_t next = kNone;
  for (size_t k = 0; k < count_; ++k) {
    // With lengths 100 and 300 held, `at` 100 gives 100, 101 gives 300, and 301 leaves kNone.
    if (readings_[k].length >= at && readings_[k].length < next) next = readings_[k].length;
  }
  return next;
}

bool EarlierReadings::Agrees(uint64_t length, const DigestState& state) {
  // Finishing ends a state, so the copy is finished and `state` can take more bytes.
  copy_.CopyFrom(state);
  hex_.clear();
  if (!copy_.FinishHexInto(hex_)) return false;
  for (size_t k = 0; k < count_; ++k) {
    if (readings_[k].length == length && readings_[k].hex == hex_) {
      agreed_ = k;
      return true;
    }
  }
  return false;
}

bool EarlierReadings::Add(uint64_t length, DigestState& state) {
  Reading& reading = readings_[count_];
  reading.length = length;
  reading.hex.clear();
  if (!state.FinishHexInto(reading.hex)) return false;
  // Counted only once its digest is in: a failed reading is never compared, and the next Add
  // reuses its slot.
  ++count_;
  return true;
}

}  // namespace hashsum
