// SPDX-License-Identifier: Apache-2.0
#include "digest/file_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace hashsum {
namespace {

TEST(FileFailure, MessageNamesTheFileAndTheCauseOnOneLine) {
  EXPECT_EQ(FailureMessage("app.db", {.changed = true}),
            "hashsum: app.db: file changed as we read it\n");
  EXPECT_EQ(FailureMessage("disk.img", {.read_error = EIO}),
            std::string("hashsum: disk.img: ") + std::strerror(EIO) + "\n");
  // A name that would break the line, or drive a terminal, is escaped.
  EXPECT_EQ(FailureMessage("evil\nname\x1b", {.changed = true}),
            "hashsum: evil\\nname\\x1b: file changed as we read it\n");
  EXPECT_FALSE(FileFailure{}.Any());
}

}  // namespace
}  // namespace hashsum
