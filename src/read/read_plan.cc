// SPDX-License-Identifier: Apache-2.0
#include "read/read_plan.h"

namespace hashsum {

Way ChooseRest(const RestFacts& facts) {
  // Only the end is left to find: not worth a thread.
  if (facts.regular && facts.left == 0) return Way::kCache;
  // The copy out of the cache, and any wait for the device, on the other
  // processor.
  if (facts.spare_processor) return Way::kThread;
  return Way::kCache;
}

}  // namespace hashsum
