// SPDX-License-Identifier: Apache-2.0
// SHA-256 and SHA-1 (FIPS 180-4) with the x86 SHA extensions, two messages
// at once. The extension's round instructions give their result only some
// cycles after they start, and every round needs the one before, while the
// unit could start another every cycle or two: one message alone leaves it
// idle most of the time. A second message, its instructions interleaved with
// the first's, fills those cycles. The lane count is a template argument:
// four lanes, all busy, gain a twentieth more for SHA-256 and a quarter for
// SHA-1, but cost their full width while a run's last messages leave lanes
// empty.
#include "lanes/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace hashsum {

namespace {

// The round constants (FIPS 180-4, 4.2.2), four to a group of rounds.
alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Four big-endian words of a message, unaligned, in order from the lowest
// element up: each word's bytes reversed.
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline __m128i LoadWordsUp(
    const unsigned char* at) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), swap);
}

// Four big-endian words from the highest element down, as SHA-1's
// instructions take them: all 16 bytes reversed.
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline __m128i LoadWordsDown(
    const unsigned char* at) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

template <int K>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline uint32_t ElementAt(__m128i v) {
  return static_cast<uint32_t>(_mm_extract_epi32(v, K));
}

__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline __m128i Elements(uint32_t e3,
                                                                                   uint32_t e2,
                                                                                   uint32_t e1,
                                                                                   uint32_t e0) {
  return _mm_set_epi32(static_cast<int>(e3), static_cast<int>(e2), static_cast<int>(e1),
                       static_cast<int>(e0));
}

// SHA-256's rounds 4G to 4G + 3 in each lane. A lane's state is in the
// instructions' two halves, A, B, E, F and C, D, G, H (highest element
// first); w holds the lane's last 16 message words, four to an element,
// words 4G to 4G + 3 (once the schedule made them) in w[G % 4].
template <int G, size_t Lanes>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void Sha256Group(
    __m128i (&abef)[Lanes], __m128i (&cdgh)[Lanes], __m128i (&w)[Lanes][4]) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * G));
  __m128i wk[Lanes];
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    __m128i& m = w[l][G % 4];
    if constexpr (G >= 4) {
      // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for four t: the
      // first instruction adds s0 to W[t-16], the second s1 of the words
      // before, two of which it makes itself.
      const __m128i minus7 = _mm_alignr_epi8(w[l][(G + 3) % 4], w[l][(G + 2) % 4], 4);
      const __m128i part = _mm_add_epi32(_mm_sha256msg1_epu32(m, w[l][(G + 1) % 4]), minus7);
      m = _mm_sha256msg2_epu32(part, w[l][(G + 3) % 4]);
    }
    wk[l] = _mm_add_epi32(m, k);
  }
  // Each instruction makes two rounds' A, B, E, F; the two before's are
  // then C, D, G, H. The lanes' instructions in turn, so that each lane's
  // wait is spent on the others.
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], wk[l]);
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], _mm_shuffle_epi32(wk[l], 0x0e));
  }
}

template <size_t Lanes, int... G>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void Sha256Rounds(
    __m128i (&abef)[Lanes], __m128i (&cdgh)[Lanes], __m128i (&w)[Lanes][4],
    std::integer_sequence<int, G...>) {
  (Sha256Group<G>(abef, cdgh, w), ...);
}

template <size_t Lanes>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void AdvanceSha256(
    void* state, const unsigned char* const* data, size_t blocks, size_t block) {
  auto* h = static_cast<uint32_t*>(state);
  const auto word = [h](size_t w, size_t l) -> uint32_t& { return h[w * Lanes + l]; };
  __m128i abef[Lanes], cdgh[Lanes];
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    abef[l] = Elements(word(0, l), word(1, l), word(4, l), word(5, l));
    cdgh[l] = Elements(word(2, l), word(3, l), word(6, l), word(7, l));
  }
  for (size_t n = 0; n < blocks; ++n) {
    __m128i w[Lanes][4], abef_before[Lanes], cdgh_before[Lanes];
#pragma GCC unroll 4
    for (size_t l = 0; l < Lanes; ++l) {
      const unsigned char* at = data[l] + n * block;
#pragma GCC unroll 4
      for (size_t k = 0; k < 4; ++k) w[l][k] = LoadWordsUp(at + 16 * k);
      abef_before[l] = abef[l];
      cdgh_before[l] = cdgh[l];
    }
    Sha256Rounds(abef, cdgh, w, std::make_integer_sequence<int, 16>());
#pragma GCC unroll 4
    for (size_t l = 0; l < Lanes; ++l) {
      abef[l] = _mm_add_epi32(abef[l], abef_before[l]);
      cdgh[l] = _mm_add_epi32(cdgh[l], cdgh_before[l]);
    }
  }
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    word(0, l) = ElementAt<3>(abef[l]);
    word(1, l) = ElementAt<2>(abef[l]);
    word(4, l) = ElementAt<1>(abef[l]);
    word(5, l) = ElementAt<0>(abef[l]);
    word(2, l) = ElementAt<3>(cdgh[l]);
    word(3, l) = ElementAt<2>(cdgh[l]);
    word(6, l) = ElementAt<1>(cdgh[l]);
    word(7, l) = ElementAt<0>(cdgh[l]);
  }
}

// SHA-1's rounds 4G to 4G + 3 in each lane, A, B, C, D in abcd (highest
// element first). The instruction takes E added to the round's first word;
// E four rounds on is A of four rounds before, rotated, so `e` holds the
// state from before the last group (at G = 0 E itself, in the highest
// element). w as for SHA-256, each element's words from the highest down.
template <int G, size_t Lanes>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void Sha1Group(
    __m128i (&abcd)[Lanes], __m128i (&e)[Lanes], __m128i (&w)[Lanes][4]) {
  __m128i we[Lanes];
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    __m128i& m = w[l][G % 4];
    if constexpr (G >= 4) {
      // W[t] = (W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) <<< 1 for four t: the
      // first instruction gives W[t-16] ^ W[t-14], the second adds W[t-3],
      // the last of which it makes itself, and rotates.
      const __m128i part =
          _mm_xor_si128(_mm_sha1msg1_epu32(m, w[l][(G + 1) % 4]), w[l][(G + 2) % 4]);
      m = _mm_sha1msg2_epu32(part, w[l][(G + 3) % 4]);
    }
    if constexpr (G == 0) {
      we[l] = _mm_add_epi32(e[l], m);
    } else {
      we[l] = _mm_sha1nexte_epu32(e[l], m);
    }
  }
  // f and K of FIPS 180-4, 4.1.1 and 4.2.1, change every 20 rounds.
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    e[l] = abcd[l];
    abcd[l] = _mm_sha1rnds4_epu32(abcd[l], we[l], G / 5);
  }
}

template <size_t Lanes, int... G>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void Sha1Rounds(
    __m128i (&abcd)[Lanes], __m128i (&e)[Lanes], __m128i (&w)[Lanes][4],
    std::integer_sequence<int, G...>) {
  (Sha1Group<G>(abcd, e, w), ...);
}

template <size_t Lanes>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void AdvanceSha1(
    void* state, const unsigned char* const* data, size_t blocks, size_t block) {
  auto* h = static_cast<uint32_t*>(state);
  const auto word = [h](size_t w, size_t l) -> uint32_t& { return h[w * Lanes + l]; };
  __m128i abcd[Lanes], e[Lanes];
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    abcd[l] = Elements(word(0, l), word(1, l), word(2, l), word(3, l));
    e[l] = Elements(word(4, l), 0, 0, 0);
  }
  for (size_t n = 0; n < blocks; ++n) {
    __m128i w[Lanes][4], abcd_before[Lanes], e_before[Lanes];
#pragma GCC unroll 4
    for (size_t l = 0; l < Lanes; ++l) {
      const unsigned char* at = data[l] + n * block;
#pragma GCC unroll 4
      for (size_t k = 0; k < 4; ++k) w[l][k] = LoadWordsDown(at + 16 * k);
      abcd_before[l] = abcd[l];
      e_before[l] = e[l];
    }
    Sha1Rounds(abcd, e, w, std::make_integer_sequence<int, 20>());
    // E after the last round, from the state before the last group, added
    // to E before the block, in the highest element; the others stay 0.
#pragma GCC unroll 4
    for (size_t l = 0; l < Lanes; ++l) {
      abcd[l] = _mm_add_epi32(abcd[l], abcd_before[l]);
      e[l] = _mm_sha1nexte_epu32(e[l], e_before[l]);
    }
  }
#pragma GCC unroll 4
  for (size_t l = 0; l < Lanes; ++l) {
    word(0, l) = ElementAt<3>(abcd[l]);
    word(1, l) = ElementAt<2>(abcd[l]);
    word(2, l) = ElementAt<1>(abcd[l]);
    word(3, l) = ElementAt<0>(abcd[l]);
    word(4, l) = ElementAt<3>(e[l]);
  }
}

}  // namespace

__attribute__((target("sha,ssse3,sse4.1"))) void AdvanceSha256ShaNi2(
    void* state, const unsigned char* const* data, size_t blocks, size_t block) {
  AdvanceSha256<2>(state, data, blocks, block);
}

__attribute__((target("sha,ssse3,sse4.1"))) void AdvanceSha1ShaNi2(void* state,
                                                                   const unsigned char* const* data,
                                                                   size_t blocks, size_t block) {
  AdvanceSha1<2>(state, data, blocks, block);
}

}  // namespace hashsum

#endif  // defined(__x86_64__)
