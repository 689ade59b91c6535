// SPDX-License-Identifier: Apache-2.0
#include "read/read_plan.h"

namespace hashsum {

namespace {

bool Large(const FileFacts& facts) { return facts.regular && facts.size > kReadWholeUpTo; }

bool StartsWithAPage(const FileFacts& facts) { return Large(facts) && facts.size <= kHeadBytes; }

}  // namespace

size_t FirstRead(const FileFacts& facts, size_t buffer) {
  return StartsWithAPage(facts) ? kOnePage : buffer;
}

bool AskAhead(const FileFacts& facts) { return facts.regular && facts.size > 0 && !Large(facts); }

Way ChooseRest(const RestFacts& facts) {
  // Too little left (or only the end to find): not worth a thread.
  if (facts.regular && facts.left < kThreadFrom) return Way::kCache;
  // The copy out of the cache, and any wait for the device, on the other
  // processor.
  if (facts.spare_processor) return Way::kThread;
  return Way::kCache;
}

}  // namespace hashsum
