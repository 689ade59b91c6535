// SPDX-License-Identifier: Apache-2.0
// What a digest is made of, for advancing several messages of it together:
// the compression its blocks go through, the block size, the first state,
// how a message is padded and how the digest is read off the state. One row
// per algorithm of the catalogue that has lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hashsum {

// The functions a block goes through; the algorithms that share one (SHA-384
// and SHA-512, the four SHA-3 sizes) share its kernels.
enum class Compression : uint8_t { kMd5, kSha1, kSha256, kSha512, kKeccak };

struct LaneFamily {
  std::string_view algorithm;  // the digest library's name (catalogue.h)
  Compression compression;
  size_t block;  // bytes a message is cut into (the rate, for SHA-3)
  size_t word;   // bytes of one state word: 4 or 8
  size_t words;  // state words
  // The first state's words (none for SHA-3, whose state starts at zero).
  const uint64_t* start;
  size_t digest;  // bytes of the digest
};

// The row of the digest library's algorithm name, or nothing.
const LaneFamily* LookupLaneFamily(std::string_view algorithm);

// The most bytes that Pad writes: two blocks of the largest size.
inline constexpr size_t kMaxPadding = 2 * 144;

// Writes the blocks that end a message of `length` bytes whose last
// `length` % block bytes are `tail` (which may lie at `out`): those bytes,
// the padding and, where the
// family has one, the message's length. Returns how many blocks it wrote to
// `out` (kMaxPadding bytes of room): one or two.
size_t Pad(const LaneFamily& family, uint64_t length, const unsigned char* tail,
           unsigned char* out);

// Reads the digest of a finished message off its state's words (one lane's,
// in order, each in the low bytes of a uint64_t) into `out` (family.digest
// bytes).
void ReadDigest(const LaneFamily& family, const uint64_t* words, unsigned char* out);

}  // namespace hashsum
