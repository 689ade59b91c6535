// SPDX-License-Identifier: Apache-2.0
#include "lanes/lane_set.h"

#include <cstring>

namespace hashsum {

namespace {

// Word w of lane l, of `size` bytes, at [w * lanes + l].
uint64_t WordAt(const unsigned char* state, size_t size, size_t index) {
  // Any size but 4 is read as 8 bytes; a 4-byte word comes back zero-extended. memcpy avoids
  // reading the byte buffer through a pointer of another type.
  if (size == 4) {
    uint32_t word;
    std::memcpy(&word, state + 4 * index, 4);
    return word;
  }
  uint64_t word;
  std::memcpy(&word, state + 8 * index, 8);
  return word;
}

void SetWordAt(unsigned char* state, size_t size, size_t index, uint64_t value) {
  if (size == 4) {
    const auto word = static_cast<uint32_t>(value);
    std::memcpy(state + 4 * index, &word, 4);
  } else {
    std::memcpy(state + 8 * index, &value, 8);
  }
}

}  // namespace

LaneSet::LaneSet(const LaneFamily& family, const LaneKernel& kernel)
    : family_(family), kernel_(kernel) {
  // A kernel advances every lane, so lanes not yet started need defined bytes too.
  std::memset(state_, 0, sizeof state_);
}

void LaneSet::Start(size_t lane) {
  for (size_t w = 0; w < family_.words; ++w) {
    // A null start table means an all-zero initial state. With 8 lanes, word 2 of lane 3 is at
    // index 2 * 8 + 3 = 19.
    SetWordAt(state_, family_.word, w * kernel_.lanes + lane,
              family_.start != nullptr ? family_.start[w] : 0);
  }
}

void LaneSet::AdvanceHolding(const unsigned char* const* data, size_t blocks, uint32_t held) {
  if (held == 0) {
    Advance(data, blocks);
    return;
  }
  // Room for 25 words a lane, which family_.words must not exceed; only held lanes' rows are
  // filled.
  uint64_t kept[kMaxLanes][25];
  const size_t lanes = kernel_.lanes;
  for (size_t l = 0; l < lanes; ++l) {
    // Bit l stands for lane l: held = 5 keeps lanes 0 and 2.
    if ((held >> l & 1) == 0) continue;
    for (size_t w = 0; w < family_.words; ++w)
      kept[l][w] = WordAt(state_, family_.word, w * lanes + l);
  }
  // This overwrites the held lanes as well, so their words are saved before it and put back after.
  Advance(data, blocks);
  for (size_t l = 0; l < lanes; ++l) {
    if ((held >> l & 1) == 0) continue;
    for (size_t w = 0; w < family_.words; ++w)
      SetWordAt(state_, family_.word, w * lanes + l, kept[l][w]);
  }
}

void LaneSet::Finish(size_t lane, unsigned char* out) const {
  uint64_t words[25];
  for (size_t w = 0; w < family_.words; ++w) {
    // Gathers the lane's interleaved words into consecutive ones for ReadDigest, leaving the state
    // unchanged.
    words[w] = WordAt(state_, family_.word, w * kernel_.lanes + lane);
  }
  ReadDigest(family_, words, out);
}

}  // namespace hashsum
