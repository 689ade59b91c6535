// SPDX-License-Identifier: Apache-2.0
#include "read/read_plan.h"

#include <gtest/gtest.h>

namespace hashsum {
namespace {

// A second thread only where a processor is free and enough is left for it
// to pay; a stream of unknown length, whatever is left, with a processor.
TEST(ReadPlan, ThreadOnlyWhereItPays) {
  struct Case {
    RestFacts facts;
    Way way;
  } cases[] = {
      {{.regular = true, .left = 0, .spare_processor = true}, Way::kCache},
      {{.regular = true, .left = kThreadFrom - 1, .spare_processor = true}, Way::kCache},
      {{.regular = true, .left = kThreadFrom, .spare_processor = true}, Way::kThread},
      {{.regular = true, .left = kThreadFrom, .spare_processor = false}, Way::kCache},
      {{.regular = false, .left = 0, .spare_processor = true}, Way::kThread},
      {{.regular = false, .left = 0, .spare_processor = false}, Way::kCache},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseRest(c.facts), c.way)
        << c.facts.regular << " " << c.facts.left << " " << c.facts.spare_processor;
  }
}

// A small file is asked for whole, ahead and in buffers; a larger one up to
// its head, one page first, and not ahead; past it, in buffers, not ahead.
// A size of 0 or none known tells nothing.
TEST(ReadPlan, FirstReadOfAPageOnlyForALargeFile) {
  constexpr size_t kBuffer = 128 * 1024;
  struct Case {
    FileFacts facts;
    size_t first;
    bool ahead;
  } cases[] = {
      {{.regular = true, .size = 1}, kBuffer, true},
      {{.regular = true, .size = kReadWholeUpTo}, kBuffer, true},
      {{.regular = true, .size = kReadWholeUpTo + 1}, kOnePage, false},
      {{.regular = true, .size = kHeadBytes}, kOnePage, false},
      {{.regular = true, .size = kHeadBytes + 1}, kBuffer, false},
      {{.regular = true, .size = uint64_t{1} << 40}, kBuffer, false},
      {{.regular = true, .size = 0}, kBuffer, false},
      {{.regular = false, .size = 0}, kBuffer, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstRead(c.facts, kBuffer), c.first) << c.facts.regular << " " << c.facts.size;
    EXPECT_EQ(AskAhead(c.facts), c.ahead) << c.facts.regular << " " << c.facts.size;
  }
}

}  // namespace
}  // namespace hashsum
