// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321) in AVX2's eight 32-bit lanes: several files' MD5 at once,
// each lane one message. One MD5 has no parallelism to give a vector: every
// step needs the one before it. Eight messages side by side do, and so the
// files of a run are digested faster together than each on its own.
#include "lanes/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace hashsum {

namespace {

// The table T of RFC 1321, 3.4: T[i + 1] of the RFC is kT[i], the integer
// part of 4294967296 abs(sin(i + 1)).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The four functions of RFC 1321, 3.4, each added to the step's sum: Early
// adds what does not wait on X, the word the step before has just made;
// Late the rest.
struct F {
  __attribute__((target("avx2"), always_inline)) static inline __m256i Early(__m256i sum, __m256i,
                                                                             __m256i) {
    return sum;
  }
  // XY v not(X) Z
  __attribute__((target("avx2"), always_inline)) static inline __m256i Late(__m256i sum, __m256i x,
                                                                            __m256i y, __m256i z) {
    return _mm256_add_epi32(sum,
                            _mm256_or_si256(_mm256_and_si256(x, y), _mm256_andnot_si256(x, z)));
  }
};

// XZ v Y not(Z): the two terms have no bit in common, so that their union is
// their sum, and Y not(Z) is added before X is known.
struct G {
  __attribute__((target("avx2"), always_inline)) static inline __m256i Early(__m256i sum, __m256i y,
                                                                             __m256i z) {
    return _mm256_add_epi32(sum, _mm256_andnot_si256(z, y));
  }
  __attribute__((target("avx2"), always_inline)) static inline __m256i Late(__m256i sum, __m256i x,
                                                                            __m256i, __m256i z) {
    return _mm256_add_epi32(sum, _mm256_and_si256(x, z));
  }
};

struct H {
  __attribute__((target("avx2"), always_inline)) static inline __m256i Early(__m256i sum, __m256i,
                                                                             __m256i) {
    return sum;
  }
  // X xor Y xor Z, with X last.
  __attribute__((target("avx2"), always_inline)) static inline __m256i Late(__m256i sum, __m256i x,
                                                                            __m256i y, __m256i z) {
    return _mm256_add_epi32(sum, _mm256_xor_si256(x, _mm256_xor_si256(y, z)));
  }
};

struct I {
  __attribute__((target("avx2"), always_inline)) static inline __m256i Early(__m256i sum, __m256i,
                                                                             __m256i) {
    return sum;
  }
  // Y xor (X v not(Z))
  __attribute__((target("avx2"), always_inline)) static inline __m256i Late(__m256i sum, __m256i x,
                                                                            __m256i y, __m256i z) {
    const __m256i not_z = _mm256_xor_si256(z, _mm256_set1_epi32(-1));
    return _mm256_add_epi32(sum, _mm256_xor_si256(y, _mm256_or_si256(x, not_z)));
  }
};

// AVX2 has no rotation: the two shifts, joined.
template <int S>
__attribute__((target("avx2"), always_inline)) inline __m256i RotateLeft(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, S), _mm256_srli_epi32(v, 32 - S));
}

// The value as it is, emitting nothing: the compiler may not take its
// additions apart. g++ otherwise regroups a step's four additions and adds
// the function of the word just made before the rest, one addition more on
// the chain from step to step.
__attribute__((target("avx2"), always_inline)) inline __m256i Settled(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

// One step, a = b + ((a + Fn(b,c,d) + X[k] + T) <<< S), in each of the
// `Groups` groups of eight lanes. The steps of a group form one chain, each
// waiting on b, the word the step before made: a few cycles of latency for
// a handful of instructions, which leave most of the vector units idle. The
// groups' chains are independent, so with a step of each group issued in
// turn, one group's instructions fill the cycles in which the other's wait:
// there the interleaving helps. What does not wait on b (a + X[k] + T, and
// part of G) is summed first, off the chain.
template <typename Fn, int S, size_t Groups>
__attribute__((target("avx2"), always_inline)) inline void Step(
    __m256i (&a)[Groups], const __m256i (&b)[Groups], const __m256i (&c)[Groups],
    const __m256i (&d)[Groups], const __m256i (&x)[Groups][16], size_t k, uint32_t t) {
  const __m256i constant = _mm256_set1_epi32(static_cast<int>(t));
#pragma GCC unroll 4
  for (size_t g = 0; g < Groups; ++g) {
    const __m256i early = _mm256_add_epi32(a[g], _mm256_add_epi32(x[g][k], constant));
    const __m256i sum = Fn::Late(Settled(Fn::Early(early, c[g], d[g])), b[g], c[g], d[g]);
    a[g] = _mm256_add_epi32(b[g], RotateLeft<S>(sum));
  }
}

// The block at `at` of each of eight lanes, as its 16 words, word w of lane
// l in lane l of x[w]: each lane's two halves of eight words, transposed.
// MD5's words are little-endian, as x86's.
__attribute__((target("avx2"), always_inline)) inline void LoadWords(
    const unsigned char* const* data, size_t at, __m256i (&x)[16]) {
#pragma GCC unroll 2
  for (size_t half = 0; half < 2; ++half) {
    __m256i r[8];
#pragma GCC unroll 8
    for (size_t l = 0; l < 8; ++l) {
      r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[l] + at + 32 * half));
    }
    // Pairs of lanes: words 0, 1 | 4, 5 of lanes 0 and 1 interleaved in t0,
    // words 2, 3 | 6, 7 in t1.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    // Fours: word 0 | 4 of lanes 0 to 3 in u0, word 1 | 5 in u1, and so on.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Eights: the low halves of lanes 0 to 3 and 4 to 7 together, then the
    // high.
    __m256i* w = x + 8 * half;
    w[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    w[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    w[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    w[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    w[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    w[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    w[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    w[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  }
}

// `Groups` groups of eight lanes, lanes 8g to 8g + 7 in group g.
template <size_t Groups>
__attribute__((target("avx2"), always_inline)) inline void Advance(void* state,
                                                                   const unsigned char* const* data,
                                                                   size_t blocks, size_t block) {
  constexpr size_t kLanes = 8 * Groups;
  auto* words = static_cast<uint32_t*>(state);
  // The constants read from the table, as g++ would otherwise build each
  // from an immediate, in two more vector instructions a step.
  const uint32_t* t = kT;
  __asm__("" : "+r"(t));
  const auto at = [words](size_t word, size_t g) {
    return reinterpret_cast<__m256i*>(words + word * kLanes + 8 * g);
  };
  __m256i a[Groups], b[Groups], c[Groups], d[Groups];
#pragma GCC unroll 4
  for (size_t g = 0; g < Groups; ++g) {
    a[g] = _mm256_load_si256(at(0, g));
    b[g] = _mm256_load_si256(at(1, g));
    c[g] = _mm256_load_si256(at(2, g));
    d[g] = _mm256_load_si256(at(3, g));
  }
  for (size_t n = 0; n < blocks; ++n) {
    __m256i x[Groups][16];
#pragma GCC unroll 4
    for (size_t g = 0; g < Groups; ++g) LoadWords(data + 8 * g, n * block, x[g]);
    __m256i aa[Groups], bb[Groups], cc[Groups], dd[Groups];
#pragma GCC unroll 4
    for (size_t g = 0; g < Groups; ++g) {
      aa[g] = a[g];
      bb[g] = b[g];
      cc[g] = c[g];
      dd[g] = d[g];
    }

    // Round 1.
    Step<F, 7>(a, b, c, d, x, 0, t[0]);
    Step<F, 12>(d, a, b, c, x, 1, t[1]);
    Step<F, 17>(c, d, a, b, x, 2, t[2]);
    Step<F, 22>(b, c, d, a, x, 3, t[3]);
    Step<F, 7>(a, b, c, d, x, 4, t[4]);
    Step<F, 12>(d, a, b, c, x, 5, t[5]);
    Step<F, 17>(c, d, a, b, x, 6, t[6]);
    Step<F, 22>(b, c, d, a, x, 7, t[7]);
    Step<F, 7>(a, b, c, d, x, 8, t[8]);
    Step<F, 12>(d, a, b, c, x, 9, t[9]);
    Step<F, 17>(c, d, a, b, x, 10, t[10]);
    Step<F, 22>(b, c, d, a, x, 11, t[11]);
    Step<F, 7>(a, b, c, d, x, 12, t[12]);
    Step<F, 12>(d, a, b, c, x, 13, t[13]);
    Step<F, 17>(c, d, a, b, x, 14, t[14]);
    Step<F, 22>(b, c, d, a, x, 15, t[15]);

    // Round 2.
    Step<G, 5>(a, b, c, d, x, 1, t[16]);
    Step<G, 9>(d, a, b, c, x, 6, t[17]);
    Step<G, 14>(c, d, a, b, x, 11, t[18]);
    Step<G, 20>(b, c, d, a, x, 0, t[19]);
    Step<G, 5>(a, b, c, d, x, 5, t[20]);
    Step<G, 9>(d, a, b, c, x, 10, t[21]);
    Step<G, 14>(c, d, a, b, x, 15, t[22]);
    Step<G, 20>(b, c, d, a, x, 4, t[23]);
    Step<G, 5>(a, b, c, d, x, 9, t[24]);
    Step<G, 9>(d, a, b, c, x, 14, t[25]);
    Step<G, 14>(c, d, a, b, x, 3, t[26]);
    Step<G, 20>(b, c, d, a, x, 8, t[27]);
    Step<G, 5>(a, b, c, d, x, 13, t[28]);
    Step<G, 9>(d, a, b, c, x, 2, t[29]);
    Step<G, 14>(c, d, a, b, x, 7, t[30]);
    Step<G, 20>(b, c, d, a, x, 12, t[31]);

    // Round 3.
    Step<H, 4>(a, b, c, d, x, 5, t[32]);
    Step<H, 11>(d, a, b, c, x, 8, t[33]);
    Step<H, 16>(c, d, a, b, x, 11, t[34]);
    Step<H, 23>(b, c, d, a, x, 14, t[35]);
    Step<H, 4>(a, b, c, d, x, 1, t[36]);
    Step<H, 11>(d, a, b, c, x, 4, t[37]);
    Step<H, 16>(c, d, a, b, x, 7, t[38]);
    Step<H, 23>(b, c, d, a, x, 10, t[39]);
    Step<H, 4>(a, b, c, d, x, 13, t[40]);
    Step<H, 11>(d, a, b, c, x, 0, t[41]);
    Step<H, 16>(c, d, a, b, x, 3, t[42]);
    Step<H, 23>(b, c, d, a, x, 6, t[43]);
    Step<H, 4>(a, b, c, d, x, 9, t[44]);
    Step<H, 11>(d, a, b, c, x, 12, t[45]);
    Step<H, 16>(c, d, a, b, x, 15, t[46]);
    Step<H, 23>(b, c, d, a, x, 2, t[47]);

    // Round 4.
    Step<I, 6>(a, b, c, d, x, 0, t[48]);
    Step<I, 10>(d, a, b, c, x, 7, t[49]);
    Step<I, 15>(c, d, a, b, x, 14, t[50]);
    Step<I, 21>(b, c, d, a, x, 5, t[51]);
    Step<I, 6>(a, b, c, d, x, 12, t[52]);
    Step<I, 10>(d, a, b, c, x, 3, t[53]);
    Step<I, 15>(c, d, a, b, x, 10, t[54]);
    Step<I, 21>(b, c, d, a, x, 1, t[55]);
    Step<I, 6>(a, b, c, d, x, 8, t[56]);
    Step<I, 10>(d, a, b, c, x, 15, t[57]);
    Step<I, 15>(c, d, a, b, x, 6, t[58]);
    Step<I, 21>(b, c, d, a, x, 13, t[59]);
    Step<I, 6>(a, b, c, d, x, 4, t[60]);
    Step<I, 10>(d, a, b, c, x, 11, t[61]);
    Step<I, 15>(c, d, a, b, x, 2, t[62]);
    Step<I, 21>(b, c, d, a, x, 9, t[63]);

#pragma GCC unroll 4
    for (size_t g = 0; g < Groups; ++g) {
      a[g] = _mm256_add_epi32(a[g], aa[g]);
      b[g] = _mm256_add_epi32(b[g], bb[g]);
      c[g] = _mm256_add_epi32(c[g], cc[g]);
      d[g] = _mm256_add_epi32(d[g], dd[g]);
    }
  }
#pragma GCC unroll 4
  for (size_t g = 0; g < Groups; ++g) {
    _mm256_store_si256(at(0, g), a[g]);
    _mm256_store_si256(at(1, g), b[g]);
    _mm256_store_si256(at(2, g), c[g]);
    _mm256_store_si256(at(3, g), d[g]);
  }
}

}  // namespace

// Two groups of eight, their steps interleaved (Step).
__attribute__((target("avx2"))) void AdvanceMd5Avx2x2(void* state, const unsigned char* const* data,
                                                      size_t blocks, size_t block) {
  Advance<2>(state, data, blocks, block);
}

}  // namespace hashsum

#endif  // defined(__x86_64__)
