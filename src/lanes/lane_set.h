// SPDX-License-Identifier: Apache-2.0
// The states of a kernel's lanes, one message each, advanced together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lanes/lane_family.h"
#include "lanes/lane_kernel.h"

namespace hashsum {

class LaneSet {
 public:
  // `kernel` is one of family.compression.
  LaneSet(const LaneFamily& family, const LaneKernel& kernel);

  size_t Lanes() const { return kernel_.lanes; }
  size_t Block() const { return family_.block; }
  const LaneFamily& Family() const { return family_; }

  // Lane `lane` starts a new message.
  void Start(size_t lane);
  // Advances every lane by `blocks` blocks, lane l's from data[l] (a lane
  // without a message: any bytes that many blocks long).
  void Advance(const unsigned char* const* data, size_t blocks) {
    kernel_.advance(state_, data, blocks, family_.block);
  }
  // The same, but the lanes whose bit is set in `held` keep their state (a
  // message whose next bytes are not in yet): their data[l] may be any
  // bytes that many blocks long.
  void AdvanceHolding(const unsigned char* const* data, size_t blocks, uint32_t held);
  // The digest of the message of `lane`, once its last block (Pad) went
  // through, into `out` (family.digest bytes).
  void Finish(size_t lane, unsigned char* out) const;

 private:
  const LaneFamily& family_;
  const LaneKernel& kernel_;
  alignas(64) unsigned char state_[kMaxStateBytes];
};

}  // namespace hashsum
