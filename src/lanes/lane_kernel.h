// SPDX-License-Identifier: Apache-2.0
// Kernels that advance several messages together, one per SIMD lane, and
// the one table that chooses among them by the processor's features. Where
// no kernel fits (another processor, a capped build, an algorithm without
// one), the digest library digests one message at a time, as everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lanes/lane_family.h"

namespace hashsum {

// What a kernel needs of the processor. Ordered: a build capped at a level
// (HASHSUM_LANES) runs the kernels of that level and of those before it.
enum class LaneLevel : uint8_t { kNone, kShaNi, kAvx2, kAvx512 };

// The processor's features that kernels need, with the system's support
// for their registers.
struct LaneFeatures {
  bool sha_ni = false;
  bool avx2 = false;
  bool avx512 = false;  // F, BW and VL
};

// This processor's (none but on x86-64).
LaneFeatures ProcessorFeatures();

// Advances each of a kernel's lanes by `blocks` blocks of `block` bytes,
// lane l's read from data[l], at any alignment (a lane that carries no
// message may point at another's bytes). `state` holds the lanes' state
// words, word w of lane l at [w * lanes + l], each a uint32_t or uint64_t
// as the family's, 64-byte aligned.
using AdvanceLanes = void (*)(void* state, const unsigned char* const* data, size_t blocks,
                              size_t block);

struct LaneKernel {
  std::string_view name;
  Compression compression;
  LaneLevel level;
  size_t lanes;
  AdvanceLanes advance;
};

// Every kernel built into this executable, in order of preference for each
// compression.
std::span<const LaneKernel> LaneKernels();

// Whether a processor with `features` runs kernels of `level`.
bool Runs(const LaneFeatures& features, LaneLevel level);

// The preferred kernel for `compression` of those at `cap` or below that
// the processor runs, or none.
const LaneKernel* ChooseLaneKernel(Compression compression, LaneLevel cap,
                                   const LaneFeatures& features);

// The cap this executable was built with (HASHSUM_LANES).
LaneLevel BuiltLaneCap();

// Most lanes any kernel has, and the most state bytes of any.
inline constexpr size_t kMaxLanes = 16;
inline constexpr size_t kMaxStateBytes = 25 * 8 * kMaxLanes;

}  // namespace hashsum
