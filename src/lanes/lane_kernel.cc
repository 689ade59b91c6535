// SPDX-License-Identifier: Apache-2.0
#include "lanes/lane_kernel.h"

#include <array>

#include "lanes/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#ifndef HASHSUM_LANES_CAP
// The number is a LaneLevel: 3 is kAvx512, the highest, so a build that sets no cap holds no
// kernel back.
#define HASHSUM_LANES_CAP 3
#endif

namespace hashsum {

namespace {

// In order of preference for each compression.
#if defined(__x86_64__)
constexpr std::array<LaneKernel, 4> kKernels{{
    {"md5-avx2x2", Compression::kMd5, LaneLevel::kAvx2, 16, AdvanceMd5Avx2x2},
    {"sha256-shani2", Compression::kSha256, LaneLevel::kShaNi, 2, AdvanceSha256ShaNi2},
    {"sha1-shani2", Compression::kSha1, LaneLevel::kShaNi, 2, AdvanceSha1ShaNi2},
    {"keccak-avx2", Compression::kKeccak, LaneLevel::kAvx2, 4, AdvanceKeccakAvx2},
}};
#else
// No kernel for this processor: the digest library does all the work.
constexpr std::array<LaneKernel, 0> kKernels{};
#endif

#if defined(__x86_64__)
// The extended control register's bits that say the system saves a state
// (Intel SDM, 13.3): SSE and AVX registers; AVX-512's masks and halves.
constexpr uint64_t kAvxState = 0x6;
constexpr uint64_t kAvx512State = 0xe0;

// Reads register 0, chosen by ecx, whose halves come back in edx and eax. The instruction faults
// unless the system has enabled XSAVE, so the caller must test that bit first.
uint64_t ExtendedControl() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}
#endif

}  // namespace

LaneFeatures ProcessorFeatures() {
  LaneFeatures features;
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  // Bit 27 is the system's word that it has enabled XSAVE, not just that the processor has it;
  // without it `saved` stays 0 and both AVX levels come out false.
  const bool xsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
  const uint64_t saved = xsave ? ExtendedControl() : 0;
  // Overwrites a to d, so the leaf 1 bits had to be taken out before this.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
  features.sha_ni = (b & (1u << 29)) != 0 && ssse3 && sse41;
  const bool avx_saved = avx && (saved & kAvxState) == kAvxState;
  features.avx2 = avx_saved && (b & (1u << 5)) != 0;
  const bool f = (b & (1u << 16)) != 0, bw = (b & (1u << 30)) != 0, vl = (b & (1u << 31)) != 0;
  // All three state bits must be set: a `saved` of 0x27 passes kAvxState but leaves 0x20 of 0xe0,
  // so avx2 holds and avx512 does not.
  features.avx512 = features.avx2 && (saved & kAvx512State) == kAvx512State && f && bw && vl;
#endif
  return features;
}

std::span<const LaneKernel> LaneKernels() { return kKernels; }

bool Runs(const LaneFeatures& features, LaneLevel level) {
  switch (level) {
    case LaneLevel::kNone:
      return false;
    case LaneLevel::kShaNi:
      return features.sha_ni;
    case LaneLevel::kAvx2:
      return features.avx2;
    case LaneLevel::kAvx512:
      return features.avx512;
  }
  return false;
}

// The first match in table order wins, and the cap test relies on LaneLevel's numeric order. The
// result points into the constant table, so it stays valid and is not the caller's to free.
const LaneKernel* ChooseLaneKernel(Compression compression, LaneLevel cap,
                                   const LaneFeatures& features) {
  for (const LaneKernel& kernel : LaneKernels()) {
    if (kernel.compression == compression && kernel.level <= cap && Runs(features, kernel.level)) {
      return &kernel;
    }
  }
  return nullptr;
}

LaneLevel BuiltLaneCap() { return static_cast<LaneLevel>(HASHSUM_LANES_CAP); }

}  // namespace hashsum
