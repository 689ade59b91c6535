// SPDX-License-Identifier: Apache-2.0
#include "lanes/lane_family.h"

#include <array>
#include <cstring>

namespace hashsum {

namespace {

// The first states (RFC 1321; FIPS 180-4, 5.3).
constexpr uint64_t kMd5Start[] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint64_t kSha1Start[] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
constexpr uint64_t kSha256Start[] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kSha384Start[] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kSha512Start[] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// SHA-3's rate is what its capacity, twice the digest, leaves of 200 bytes.
constexpr size_t Rate(size_t digest) { return 200 - 2 * digest; }

constexpr std::array<LaneFamily, 9> kFamilies{{
    {"MD5", Compression::kMd5, 64, 4, 4, kMd5Start, 16},
    {"SHA1", Compression::kSha1, 64, 4, 5, kSha1Start, 20},
    {"SHA256", Compression::kSha256, 64, 4, 8, kSha256Start, 32},
    {"SHA384", Compression::kSha512, 128, 8, 8, kSha384Start, 48},
    {"SHA512", Compression::kSha512, 128, 8, 8, kSha512Start, 64},
    {"SHA3-224", Compression::kKeccak, Rate(28), 8, 25, nullptr, 28},
    {"SHA3-256", Compression::kKeccak, Rate(32), 8, 25, nullptr, 32},
    {"SHA3-384", Compression::kKeccak, Rate(48), 8, 25, nullptr, 48},
    {"SHA3-512", Compression::kKeccak, Rate(64), 8, 25, nullptr, 64},
}};

}  // namespace

const LaneFamily* LookupLaneFamily(std::string_view algorithm) {
  for (const LaneFamily& family : kFamilies) {
    if (family.algorithm == algorithm) return &family;
  }
  return nullptr;
}

size_t Pad(const LaneFamily& family, uint64_t length, const unsigned char* tail,
           unsigned char* out) {
  const size_t block = family.block;
  const size_t kept = static_cast<size_t>(length % block);
  std::memmove(out, tail, kept);  // `out` may be where the tail lies
  if (family.compression == Compression::kKeccak) {
    // SHA-3's domain bits 01 and the first bit of pad10*1, then its last
    // (FIPS 202, B.2): one block always has room for both.
    std::memset(out + kept, 0, block - kept);
    out[kept] = 0x06;
    out[block - 1] |= 0x80;
    return 1;
  }
  // A one bit, zeros, and the length in bits in the last 8 bytes (16 for
  // the 128-byte blocks, the upper 8 of which a uint64_t length leaves 0).
  const size_t length_bytes = block == 128 ? 16 : 8;
  const size_t blocks = kept + 1 + length_bytes <= block ? 1 : 2;
  const size_t end = blocks * block;
  std::memset(out + kept, 0, end - kept);
  out[kept] = 0x80;
  const uint64_t bits = length << 3;
  const uint64_t high = length >> 61;
  for (size_t k = 0; k < 8; ++k) {
    const auto byte = static_cast<unsigned char>(bits >> (8 * k));
    if (family.compression == Compression::kMd5) {
      out[end - 8 + k] = byte;  // MD5 alone is little-endian
    } else {
      out[end - 1 - k] = byte;
    }
  }
  // The bits past 64 of a 128-bit length; a 64-bit one (MD5's too) keeps
  // the length modulo 2^64 bits.
  if (length_bytes == 16) out[end - 9] = static_cast<unsigned char>(high);
  return blocks;
}

void ReadDigest(const LaneFamily& family, const uint64_t* words, unsigned char* out) {
  for (size_t k = 0; k < family.digest; ++k) {
    const uint64_t word = words[k / family.word];
    const size_t at = k % family.word;
    // MD5 and SHA-3 give their words little-endian, SHA-1 and SHA-2
    // big-endian.
    const bool little =
        family.compression == Compression::kMd5 || family.compression == Compression::kKeccak;
    const size_t shift = little ? at : family.word - 1 - at;
    out[k] = static_cast<unsigned char>(word >> (8 * shift));
  }
}

}  // namespace hashsum
