// SPDX-License-Identifier: Apache-2.0
// Keccak-f[1600] (FIPS 202) in AVX2's four 64-bit lanes: several files'
// SHA-3 at once, each lane one message. One permutation's 25 words give a
// vector little to do side by side (theta's five columns, chi's rows of
// five, none a whole register), while four messages fill every lane of
// every instruction, and so the files of a run are digested faster together
// than each on its own.
#include "lanes/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

namespace hashsum {

namespace {

constexpr size_t kLanes = 4;
constexpr size_t kRounds = 24;

// rc(t), FIPS 202 Algorithm 5: an LFSR of eight bits, R[0] the low bit.
constexpr uint64_t Rc(size_t t) {
  if (t % 255 == 0) return 1;
  unsigned r = 0x01;  // 10000000
  for (size_t i = 1; i <= t % 255; ++i) {
    r <<= 1;  // 0 || R
    const unsigned r8 = (r >> 8) & 1;
    r ^= r8 | r8 << 4 | r8 << 5 | r8 << 6;
    r &= 0xff;  // Trunc8
  }
  return r & 1;
}

// iota's round constants, FIPS 202 Algorithm 6: bit 2^j - 1 of round ir's
// is rc(j + 7 ir), for j = 0..6.
constexpr std::array<uint64_t, kRounds> RoundConstants() {
  std::array<uint64_t, kRounds> constants{};
  for (size_t ir = 0; ir < kRounds; ++ir) {
    for (size_t j = 0; j <= 6; ++j) constants[ir] |= Rc(j + 7 * ir) << ((size_t{1} << j) - 1);
  }
  return constants;
}

constexpr std::array<uint64_t, kRounds> kRoundConstants = RoundConstants();

// rho's offsets, FIPS 202 Table 2 as printed: rows y = 2, 1, 0, 4, 3 and
// columns x = 3, 4, 0, 1, 2.
constexpr unsigned kRhoTable[5][5] = {
    {153, 231, 3, 10, 171},   // y = 2
    {55, 276, 36, 300, 6},    // y = 1
    {28, 91, 0, 1, 190},      // y = 0
    {120, 78, 210, 66, 253},  // y = 4
    {21, 136, 105, 45, 15},   // y = 3
};

// The offset of word x + 5y, modulo the lane's 64 bits.
constexpr int Rho(size_t word) {
  const size_t x = word % 5, y = word / 5;
  constexpr size_t kRow[5] = {2, 1, 0, 4, 3};     // of y
  constexpr size_t kColumn[5] = {2, 3, 4, 0, 1};  // of x
  return static_cast<int>(kRhoTable[kRow[y]][kColumn[x]] % 64);
}

// AVX2 has no 64-bit rotation: the two shifts, joined. A rotation by whole
// bytes is one byte shuffle instead (within each 64-bit lane), and by one the
// left shift is an add, which any vector pipe runs (shifts have two).
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i RotateLeft(__m256i v) {
  if constexpr (N == 0) {
    return v;
  } else if constexpr (N == 1) {
    return _mm256_or_si256(_mm256_add_epi64(v, v), _mm256_srli_epi64(v, 63));
  } else if constexpr (N == 8) {
    const __m256i bytes = _mm256_set_epi8(14, 13, 12, 11, 10, 9, 8, 15, 6, 5, 4, 3, 2, 1, 0, 7, 14,
                                          13, 12, 11, 10, 9, 8, 15, 6, 5, 4, 3, 2, 1, 0, 7);
    return _mm256_shuffle_epi8(v, bytes);
  } else if constexpr (N == 56) {
    const __m256i bytes = _mm256_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1, 8,
                                          15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1);
    return _mm256_shuffle_epi8(v, bytes);
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
  }
}

// Where chi's input word w = x + 5y comes from: pi makes B[x, y] of
// A[(x + 3y) mod 5, x].
constexpr size_t Source(size_t w) {
  const size_t x = w % 5, y = w / 5;
  return (x + 3 * y) % 5 + 5 * x;
}

// theta's column parities C[x] of the state in memory. Only on entry: each
// round sums its output's as it goes, and absorbing adds the message's.
template <size_t... X>
__attribute__((target("avx2"), always_inline)) inline void Parities(const __m256i* a,
                                                                    __m256i (&c)[5],
                                                                    std::index_sequence<X...>) {
  ((c[X] = _mm256_xor_si256(
        _mm256_xor_si256(
            _mm256_xor_si256(_mm256_load_si256(a + X), _mm256_load_si256(a + X + 5)),
            _mm256_xor_si256(_mm256_load_si256(a + X + 10), _mm256_load_si256(a + X + 15))),
        _mm256_load_si256(a + X + 20))),
   ...);
}

// The words D[x] = C[x-1] ^ (C[x+1] <<< 1) that theta XORs into column x.
template <size_t... X>
__attribute__((target("avx2"), always_inline)) inline void Theta(const __m256i (&c)[5],
                                                                 __m256i (&d)[5],
                                                                 std::index_sequence<X...>) {
  ((d[X] = _mm256_xor_si256(c[(X + 4) % 5], RotateLeft<1>(c[(X + 1) % 5]))), ...);
}

// One row of the round's output, all of theta, rho, pi, chi (and iota) in
// one pass: its five input words gathered through pi from memory, each with
// theta's D and rho's rotation, then chi across them, stored and summed into
// the next round's parities. A row at a time needs few registers, where
// the whole state in registers is 25 words for 16 and spills.
template <size_t Y, size_t... X>
__attribute__((target("avx2"), always_inline)) inline void Row(const __m256i* a,
                                                               const __m256i (&d)[5], __m256i* b,
                                                               __m256i rc, __m256i (&c)[5],
                                                               std::index_sequence<X...>) {
  const __m256i e[5] = {RotateLeft<Rho(Source(X + 5 * Y))>(
      _mm256_xor_si256(_mm256_load_si256(a + Source(X + 5 * Y)), d[Source(X + 5 * Y) % 5]))...};
  __m256i o[5];
  ((o[X] = _mm256_xor_si256(e[X], _mm256_andnot_si256(e[(X + 1) % 5], e[(X + 2) % 5]))), ...);
  if constexpr (Y == 0) o[0] = _mm256_xor_si256(o[0], rc);
  (_mm256_store_si256(b + X + 5 * Y, o[X]), ...);
  if constexpr (Y == 0) {
    ((c[X] = o[X]), ...);
  } else {
    ((c[X] = _mm256_xor_si256(c[X], o[X])), ...);
  }
}

// One round from `a` into `b`; `c` holds the parities of `a` on entry, of
// `b` on return. The rows are independent but for row 0 starting the sums;
// in this order g++'s code runs about 1% faster than in 0 to 4.
__attribute__((target("avx2"), always_inline)) inline void Round(const __m256i* a, __m256i* b,
                                                                 __m256i (&c)[5], uint64_t rc) {
  __m256i d[5];
  Theta(c, d, std::make_index_sequence<5>());
  const __m256i k = _mm256_set1_epi64x(static_cast<long long>(rc));
  Row<0>(a, d, b, k, c, std::make_index_sequence<5>());
  Row<1>(a, d, b, k, c, std::make_index_sequence<5>());
  Row<2>(a, d, b, k, c, std::make_index_sequence<5>());
  Row<4>(a, d, b, k, c, std::make_index_sequence<5>());
  Row<3>(a, d, b, k, c, std::make_index_sequence<5>());
}

// The rounds between `a` and a second buffer, two at a time, so that each
// round's output is the next's input without copying (pi is in the
// addresses).
__attribute__((target("avx2"), always_inline)) inline void Permute(__m256i* a, __m256i* b,
                                                                   __m256i (&c)[5]) {
  for (size_t round = 0; round < kRounds; round += 2) {
    // Where the buffers are, hidden from the compiler: else it lifts the 25
    // words into registers and spills them badly. From L1, loads are cheap.
    asm("" : "+r"(a), "+r"(b));
    Round(a, b, c, kRoundConstants[round]);
    asm("" : "+r"(a), "+r"(b));
    Round(b, a, c, kRoundConstants[round + 1]);
  }
}

// Word w of four lanes' messages, at byte `at`, in lane l of one register.
__attribute__((target("avx2"), always_inline)) inline __m256i LoadWord(
    const unsigned char* const* p, size_t at) {
  const __m128i w0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[0] + at));
  const __m128i w1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[1] + at));
  const __m128i w2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[2] + at));
  const __m128i w3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[3] + at));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(w0, w1)),
                                 _mm_unpacklo_epi64(w2, w3), 1);
}

// Message word v XORed into state word W, and so into its column's parity.
template <size_t W>
__attribute__((target("avx2"), always_inline)) inline void AbsorbWord(__m256i* a, __m256i v,
                                                                      __m256i (&c)[5]) {
  _mm256_store_si256(a + W, _mm256_xor_si256(_mm256_load_si256(a + W), v));
  c[W % 5] = _mm256_xor_si256(c[W % 5], v);
}

// Words at byte `at` to `at` + 31 of four lanes, XORed into a[0] to a[3]:
// the four lanes' 32 bytes, transposed as 4 x 4 words. FIPS 202's words are
// little-endian, as x86's.
template <size_t W>
__attribute__((target("avx2"), always_inline)) inline void AbsorbFour(const unsigned char* const* p,
                                                                      size_t at, __m256i* a,
                                                                      __m256i (&c)[5]) {
  const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[0] + at));
  const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[1] + at));
  const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[2] + at));
  const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[3] + at));
  // Words 0 | 2 of lanes 0 and 1 in t0, words 1 | 3 in t1; of 2 and 3 in
  // t2 and t3.
  const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
  AbsorbWord<W>(a, _mm256_permute2x128_si256(t0, t2, 0x20), c);
  AbsorbWord<W + 1>(a, _mm256_permute2x128_si256(t1, t3, 0x20), c);
  AbsorbWord<W + 2>(a, _mm256_permute2x128_si256(t0, t2, 0x31), c);
  AbsorbWord<W + 3>(a, _mm256_permute2x128_si256(t1, t3, 0x31), c);
}

// `Words` words of each lane's block at byte `at` XORed into the state,
// four at a time and the one or two left over one at a time.
template <size_t Words, size_t... W>
__attribute__((target("avx2"), always_inline)) inline void Absorb(const unsigned char* const* p,
                                                                  size_t at, __m256i* a,
                                                                  __m256i (&c)[5],
                                                                  std::index_sequence<W...>) {
  (AbsorbFour<4 * W>(p, at + 32 * W, a, c), ...);
  if constexpr (Words % 4 != 0) AbsorbWord<Words - 1>(a, LoadWord(p, at + 8 * (Words - 1)), c);
  if constexpr (Words % 4 > 1) AbsorbWord<Words - 2>(a, LoadWord(p, at + 8 * (Words - 2)), c);
}

// The rate's words known, so that absorbing is unrolled.
template <size_t Words>
__attribute__((target("avx2"))) void Advance(void* state, const unsigned char* const* data,
                                             size_t blocks) {
  static_assert(Words % 4 <= 2, "Absorb leaves at most two words over");
  auto* words = static_cast<__m256i*>(state);  // one register of lanes per word
  alignas(32) __m256i a[25], b[25];
#pragma GCC unroll 25
  for (size_t w = 0; w < 25; ++w) a[w] = _mm256_loadu_si256(words + w);
  __m256i c[5];
  Parities(a, c, std::make_index_sequence<5>());
  const unsigned char* const p[kLanes] = {data[0], data[1], data[2], data[3]};
  for (size_t n = 0; n < blocks; ++n) {
    Absorb<Words>(p, 8 * Words * n, a, c, std::make_index_sequence<Words / 4>());
    Permute(a, b, c);
  }
#pragma GCC unroll 25
  for (size_t w = 0; w < 25; ++w) _mm256_storeu_si256(words + w, a[w]);
}

}  // namespace

__attribute__((target("avx2"))) void AdvanceKeccakAvx2(void* state,
                                                       const unsigned char* const* data,
                                                       size_t blocks, size_t block) {
  switch (block) {
    case 144:  // SHA3-224
      return Advance<18>(state, data, blocks);
    case 136:  // SHA3-256
      return Advance<17>(state, data, blocks);
    case 104:  // SHA3-384
      return Advance<13>(state, data, blocks);
    case 72:  // SHA3-512
      return Advance<9>(state, data, blocks);
    default:
      break;  // no other rate is SHA-3's
  }
}

}  // namespace hashsum

#endif  // defined(__x86_64__)
