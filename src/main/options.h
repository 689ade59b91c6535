// SPDX-License-Identifier: Apache-2.0
// Start-up option parsing: the options `author` and `install`, the operands
// that follow them, and the messages and usage text for bad command lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hashsum {

struct CommandLine {
  bool author = false;
  std::string install;                // empty = not given
  std::vector<std::string> operands;  // ArgList, in command-line order
};

struct ParseOutcome {
  enum Kind { kRun, kHelp, kError };
  Kind kind = kRun;
  CommandLine line;  // meaningful for kRun
  // Texts for standard error, in order; each element is written with ONE write.
  // Error: the message line (with its "\n"), then the usage header, then one entry per option.
  // Help: usage header, then one entry per option.
  std::vector<std::string> stderr_writes;
  int exit_status = 0;  // 2 for kError, 0 otherwise
};

// Parses the arguments after the program name. Options come first, with one
// or two dashes and an optional "=value"; the first argument that is not an
// option (or one shorter than two bytes, or what follows "--") starts the
// operands. "-h" and "-help" ask for the usage text. `program_name` is argv[0]
// as received and only appears in the usage header.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, std::string_view program_name);

}  // namespace hashsum
