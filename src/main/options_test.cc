// SPDX-License-Identifier: Apache-2.0
#include "main/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hashsum {
namespace {

using Args = std::vector<std::string>;

// argv[0] as the process received it, deliberately not a bare command name.
constexpr char kProgram[] = "./bin/sha256sum.exe";

// The usage text in the three writes that carry it.
const std::vector<std::string> kUsageWrites = {
    "Usage of ./bin/sha256sum.exe:\n",
    "  -author\n    \t\n",
    "  -install string\n    \t\n",
};
const std::string kUsage =
    "Usage of ./bin/sha256sum.exe:\n"
    "  -author\n"
    "    \t\n"
    "  -install string\n"
    "    \t\n";

struct OptionCase {
  Args args;
  ParseOutcome::Kind kind;
  // For kRun:
  bool author = false;
  std::string install;
  Args operands;
  // For kHelp and kError: everything written to standard error.
  std::string stderr_text;
};

OptionCase RunCase(Args args, bool author, std::string install, Args operands) {
  return {std::move(args), ParseOutcome::kRun, author, std::move(install), std::move(operands), ""};
}
OptionCase HelpCase(Args args) {
  return {std::move(args), ParseOutcome::kHelp, false, "", {}, kUsage};
}
OptionCase ErrorCase(Args args, const std::string& message) {
  return {std::move(args), ParseOutcome::kError, false, "", {}, message + "\n" + kUsage};
}

std::string Describe(const Args& args) {
  std::string text = "args:";
  for (const std::string& a : args) text += " [" + a + "]";
  return text;
}

TEST(ParseCommandLineTest, Grammar) {
  const OptionCase cases[] = {
      // Operands and where options stop.
      RunCase({}, false, "", {}),
      RunCase({"notes.txt", "b"}, false, "", {"notes.txt", "b"}),
      RunCase({"-"}, false, "", {"-"}),
      RunCase({"", "-author"}, false, "", {"", "-author"}),
      RunCase({"-", "-author"}, false, "", {"-", "-author"}),
      RunCase({"file", "-author", "-nosuch"}, false, "", {"file", "-author", "-nosuch"}),
      RunCase({"--"}, false, "", {}),
      RunCase({"--", "-author", "--"}, false, "", {"-author", "--"}),
      RunCase({"-author", "--", "-install", "d"}, true, "", {"-install", "d"}),
      RunCase({"sha1sum", "x"}, false, "", {"sha1sum", "x"}),
      // author: one or two dashes, never consumes the next argument.
      RunCase({"-author"}, true, "", {}),
      RunCase({"--author"}, true, "", {}),
      RunCase({"-author", "false"}, true, "", {"false"}),
      RunCase({"-author", "-install", "/tmp"}, true, "/tmp", {}),
      // Every accepted boolean spelling.
      RunCase({"-author=1"}, true, "", {}),
      RunCase({"-author=t"}, true, "", {}),
      RunCase({"-author=T"}, true, "", {}),
      RunCase({"-author=true"}, true, "", {}),
      RunCase({"-author=TRUE"}, true, "", {}),
      RunCase({"--author=True"}, true, "", {}),
      RunCase({"-author=0"}, false, "", {}),
      RunCase({"-author=f"}, false, "", {}),
      RunCase({"-author=F"}, false, "", {}),
      RunCase({"-author=false"}, false, "", {}),
      RunCase({"-author=FALSE"}, false, "", {}),
      RunCase({"-author=False"}, false, "", {}),
      // install: "=" value (possibly empty, possibly with "="), or the next argument as is.
      RunCase({"-install", "/usr/local/bin", "x"}, false, "/usr/local/bin", {"x"}),
      RunCase({"--install=/opt/bin"}, false, "/opt/bin", {}),
      RunCase({"-install", "-author"}, false, "-author", {}),
      RunCase({"-install", "--"}, false, "--", {}),
      RunCase({"-install", ""}, false, "", {}),
      RunCase({"-install=", "a", "b"}, false, "", {"a", "b"}),
      RunCase({"-install=a=b"}, false, "a=b", {}),
      // The last occurrence wins.
      RunCase({"-author", "-author=false"}, false, "", {}),
      RunCase({"-author=0", "--author"}, true, "", {}),
      RunCase({"-install", "one", "-install=two"}, false, "two", {}),
      RunCase({"-install=one", "-install="}, false, "", {}),
      // Help requests: exactly "h" or "help", value ignored.
      HelpCase({"-h"}),
      HelpCase({"--h"}),
      HelpCase({"-help"}),
      HelpCase({"--help"}),
      HelpCase({"-help=1"}),
      HelpCase({"-h="}),
      HelpCase({"-author", "-h", "-nosuch"}),
      ErrorCase({"-H"}, "flag provided but not defined: -H"),
      ErrorCase({"-Help"}, "flag provided but not defined: -Help"),
      ErrorCase({"-helpme"}, "flag provided but not defined: -helpme"),
      // Syntax errors show the whole argument.
      ErrorCase({"---x"}, "bad flag syntax: ---x"),
      ErrorCase({"---"}, "bad flag syntax: ---"),
      ErrorCase({"-=x"}, "bad flag syntax: -=x"),
      ErrorCase({"--="}, "bad flag syntax: --="),
      ErrorCase({"-author", "--=a=b", "x"}, "bad flag syntax: --=a=b"),
      // Unknown names: cut at "=", shown after a single dash, case-sensitive.
      ErrorCase({"-nosuch=1"}, "flag provided but not defined: -nosuch"),
      ErrorCase({"--nosuch"}, "flag provided but not defined: -nosuch"),
      ErrorCase({"-Author"}, "flag provided but not defined: -Author"),
      ErrorCase({"-author", "-x", "-h"}, "flag provided but not defined: -x"),
      // Bad boolean values, quoted.
      ErrorCase({"-author=yes"}, "invalid boolean value \"yes\" for -author: parse error"),
      ErrorCase({"-author="}, "invalid boolean value \"\" for -author: parse error"),
      ErrorCase({"-author=tRUE"}, "invalid boolean value \"tRUE\" for -author: parse error"),
      ErrorCase({"-author= 1"}, "invalid boolean value \" 1\" for -author: parse error"),
      ErrorCase({"--author=a\"b\\\n\xff"},
                "invalid boolean value \"a\\\"b\\\\\\n\\xff\" for -author: parse error"),
      // A string option at the end without its argument.
      ErrorCase({"-install"}, "flag needs an argument: -install"),
      ErrorCase({"-author", "--install"}, "flag needs an argument: -install"),
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const ParseOutcome got = ParseCommandLine(c.args, kProgram);
    ASSERT_EQ(got.kind, c.kind);
    if (c.kind == ParseOutcome::kRun) {
      EXPECT_EQ(got.line.author, c.author);
      EXPECT_EQ(got.line.install, c.install);
      EXPECT_EQ(got.line.operands, c.operands);
      EXPECT_TRUE(got.stderr_writes.empty());
      EXPECT_EQ(got.exit_status, 0);
      continue;
    }
    std::string written;
    for (const std::string& w : got.stderr_writes) written += w;
    EXPECT_EQ(written, c.stderr_text);
    EXPECT_EQ(got.exit_status, c.kind == ParseOutcome::kError ? 2 : 0);
    // The usage text goes out as header and entries, after at most the message line.
    const size_t message_writes = c.kind == ParseOutcome::kError ? 1 : 0;
    ASSERT_EQ(got.stderr_writes.size(), message_writes + kUsageWrites.size());
    EXPECT_EQ(std::vector<std::string>(
                  got.stderr_writes.begin() + static_cast<std::ptrdiff_t>(message_writes),
                  got.stderr_writes.end()),
              kUsageWrites);
  }
}

}  // namespace
}  // namespace hashsum
