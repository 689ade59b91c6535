#include "banner/banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace hashsum {
namespace {

using test::CaptureSink;

TEST(Banner, FiveLinesEachWrittenWhole) {
  CaptureSink out;
  AuthorInformation(out);
  const std::string rule = "----------------------------------------\n";
  const std::vector<std::string> expected = {
      std::string("welcome to our website ") + HASHSUM_WEBSITE + "\n",
      rule,
      // Full-width colon, no space after it.
      std::string("\xe8\x85\xbe\xe8\xae\xaf\xe6\x89\xa3\xe6\x89\xa3\xef\xbc\x9a") + HASHSUM_QQ +
          "\n",
      std::string("\xe7\x94\xb5\xe5\xad\x90\xe9\x82\xae\xe7\xae\xb1\xef\xbc\x9a") + HASHSUM_EMAIL +
          "\n",
      rule,
  };
  EXPECT_EQ(out.lines, expected);
  EXPECT_EQ(rule.size(), 41u);
}

}  // namespace
}  // namespace hashsum
