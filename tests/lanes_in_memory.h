// SPDX-License-Identifier: Apache-2.0
// Whole messages in memory digested through a lane kernel, each lane taking
// the next message as soon as its own ends, so that lanes of different
// lengths run side by side: what the lane tests and the fuzzer check
// against the digest library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lanes/lane_family.h"
#include "lanes/lane_kernel.h"

namespace hashsum::test {

// The digests of `messages`, in their order, as lowercase hex. At most
// `step` blocks go through the kernel at once (a call per block with 1),
// whatever the lanes hold.
std::vector<std::string> DigestInLanes(const LaneFamily& family, const LaneKernel& kernel,
                                       const std::vector<std::string_view>& messages,
                                       size_t step = ~size_t{0});

}  // namespace hashsum::test
