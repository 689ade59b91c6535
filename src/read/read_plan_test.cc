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

}  // namespace
}  // namespace hashsum
