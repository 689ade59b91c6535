// SPDX-License-Identifier: Apache-2.0
#include "text/path_text.h"

#include <gtest/gtest.h>

namespace hashsum {
namespace {

// Runs CleanPath over a table of inputs and expected results, rooted and relative, with cancelled
// pairs and empty outcomes; the "..." row shows that three dots are an ordinary name, not a
// special element.
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b//../c/", "a/c"},
      {"../x", "../x"},
      {"/../x", "/x"},
      {"a/..", "."},
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/", "/a"},
      {"a//b", "a/b"},
      {"./a", "a"},
      {"../../a/..", "../.."},
      {"a/../../b", "../b"},
      {"/a/b/../../..", "/"},
      {"x/y/.", "x/y"},
      {"..", ".."},
      {"a/b/c/../../d", "a/d"},
      {"...", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

}  // namespace
}  // namespace hashsum
