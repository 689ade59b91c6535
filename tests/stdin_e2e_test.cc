// SPDX-License-Identifier: Apache-2.0
// The built executable digesting standard input that takes many reads, on
// one processor and on all the process may use (reading inline or ahead).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "digest/catalogue.h"
#include "one_processor.h"
#include "process_runner.h"
#include "str_hash.h"
#include "trim.h"

namespace hashsum::test {
namespace {

RunResult Sha256sum(RunSpec cmd) {
  cmd.exe = BinaryPath();
  cmd.argv = {"hashsum", "sha256sum"};
  return Run(cmd);
}

TEST(StandardInputPipe, LargeInputOnOneAndAllProcessors) {
  std::string input = std::string(300000, ' ') + "\xe3\x80\x80";
  for (int i = 0; input.size() < 6 * 1024 * 1024; ++i) {
    input += std::to_string(i) + (i % 1000 == 0 ? std::string(200000, '\n') : " \xc2\xa0");
  }
  input += std::string(400000, '\t');
  const std::string want = StrHash(*LookupHashName("sha256sum"), TrimSpace(input)) + "\n";
  for (const bool one : {true, false}) {
    WithProcessors(one, [&] {
      RunSpec cmd;
      cmd.input = input;
      const RunResult r = Sha256sum(cmd);
      EXPECT_EQ(r.out, want) << "one processor: " << one;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
    });
  }
}

// A directory as standard input is skipped silently, as a directory
// operand is, whether the system reads it or fails the read.
TEST(StandardInputPipe, DirectoryPrintsNothing) {
  for (const bool one : {true, false}) {
    WithProcessors(one, [&] {
      RunSpec cmd;
      cmd.stdin_fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(cmd.stdin_fd, 0);
      const RunResult r = Sha256sum(cmd);
      close(cmd.stdin_fd);
      EXPECT_EQ(r.out, "") << "one processor: " << one;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
    });
  }
}

}  // namespace
}  // namespace hashsum::test
