// SPDX-License-Identifier: Apache-2.0
#include "digest/read_plan.h"

namespace hashsum {

bool MayReadWhole(uint64_t size) { return size >= kWholeFrom && size <= kWholeTo; }

Way ChooseRest(const RestFacts& facts) {
  const bool from_device =
      facts.residency == Residency::kNone || facts.residency == Residency::kSome;
  // Only the end is left to find: not worth a thread.
  if (facts.regular && facts.left == 0) return Way::kCache;
  // No cache to fill and no copy: a cold file at nearly the warm rate.
  if (facts.regular && from_device && facts.device_reads) return Way::kDevice;
  // The copy out of the cache, and any wait for the device, on the other
  // processor.
  if (facts.spare_processor) return Way::kThread;
  return Way::kCache;
}

}  // namespace hashsum
