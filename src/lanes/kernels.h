// SPDX-License-Identifier: Apache-2.0
// The kernels written here, each an AdvanceLanes (lane_kernel.h) for the
// processor level its name gives, compiled for that level alone (target
// attributes), so that the executable runs on any processor of the family.
#pragma once

#include <cstddef>

namespace hashsum {

#if defined(__x86_64__)
// MD5 in two groups of eight lanes side by side (16 lanes).
void AdvanceMd5Avx2x2(void* state, const unsigned char* const* data, size_t blocks, size_t block);
// SHA-256 and SHA-1 with the SHA extensions, two messages interleaved.
void AdvanceSha256ShaNi2(void* state, const unsigned char* const* data, size_t blocks,
                         size_t block);
void AdvanceSha1ShaNi2(void* state, const unsigned char* const* data, size_t blocks, size_t block);
// Keccak-f[1600] for the four SHA-3 sizes in four lanes.
void AdvanceKeccakAvx2(void* state, const unsigned char* const* data, size_t blocks, size_t block);
#endif

}  // namespace hashsum
