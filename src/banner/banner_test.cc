// SPDX-License-Identifier: Apache-2.0
#include "banner/banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_tree.h"
#include "fakes.h"

namespace hashsum {
namespace {

using test::CaptureSink;

// What stands before each value; the colons are full-width, no space after.
const std::string kWebsiteLead = "welcome to our website ";
const std::string kQqLead = "\xe8\x85\xbe\xe8\xae\xaf\xe6\x89\xa3\xe6\x89\xa3\xef\xbc\x9a";
const std::string kEmailLead = "\xe7\x94\xb5\xe5\xad\x90\xe9\x82\xae\xe7\xae\xb1\xef\xbc\x9a";

std::vector<std::string> Banner() {
  CaptureSink out;
  AuthorInformation(out);
  return out.lines;
}

// Each value in its own line: one lost, swapped or doubled shows.
TEST(Banner, FiveLinesEachWrittenWhole) {
  const std::string separator = std::string(40, '-') + "\n";
  const std::vector<std::string> expected = {
      kWebsiteLead + HASHSUM_WEBSITE + "\n",  // web address
      separator,
      kQqLead + HASHSUM_QQ + "\n",        // QQ account number
      kEmailLead + HASHSUM_EMAIL + "\n",  // e-mail address
      separator,
  };
  EXPECT_EQ(Banner(), expected);
}

// The values shown are the ones the build was configured with, each taken
// from its own setting.
TEST(Banner, ShowsTheConfiguredValues) {
  const std::vector<std::string> lines = Banner();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kWebsiteLead + test::CacheValue("HASHSUM_WEBSITE") + "\n");
  EXPECT_EQ(lines[2], kQqLead + test::CacheValue("HASHSUM_QQ") + "\n");
  EXPECT_EQ(lines[3], kEmailLead + test::CacheValue("HASHSUM_EMAIL") + "\n");
}

}  // namespace
}  // namespace hashsum
