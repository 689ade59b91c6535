// SPDX-License-Identifier: Apache-2.0
#include "main/options.h"

#include <cstddef>
#include <utility>

#include "main/quote.h"

namespace hashsum {

namespace {

// Entries in byte order of the option names; both descriptions are empty,
// which leaves the tab of the description line with nothing behind it.
constexpr std::string_view kAuthorUsage = "  -author\n    \t\n";
constexpr std::string_view kInstallUsage = "  -install string\n    \t\n";

std::vector<std::string> Usage(std::string_view program_name) {
  std::string header = "Usage of ";
  header += program_name;
  header += ":\n";
  return {std::move(header), std::string(kAuthorUsage), std::string(kInstallUsage)};
}

ParseOutcome Help(std::string_view program_name) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::kHelp;
  outcome.stderr_writes = Usage(program_name);
  outcome.exit_status = 0;
  return outcome;
}

ParseOutcome Error(std::string message, std::string_view program_name) {
  ParseOutcome outcome;
  outcome.kind = ParseOutcome::kError;
  message += '\n';
  outcome.stderr_writes.push_back(std::move(message));
  for (std::string& text : Usage(program_name)) outcome.stderr_writes.push_back(std::move(text));
  outcome.exit_status = 2;
  return outcome;
}

// The accepted spellings of a boolean value; anything else is an error.
bool ParseBool(std::string_view text, bool* value) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    *value = true;
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    *value = false;
    return true;
  }
  return false;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, std::string_view program_name) {
  CommandLine line;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // first operand
    std::string_view rest = arg;
    rest.remove_prefix(1);
    if (rest[0] == '-') {
      if (rest.size() == 1) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
      rest.remove_prefix(1);
    }
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return Error("bad flag syntax: " + arg, program_name);
    }
    ++next;

    std::string_view name = rest;
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      has_value = true;
    }

    if (name == "author") {
      // Never takes the next argument: "-author false" leaves "false" as an operand.
      if (!has_value) {
        line.author = true;
      } else if (!ParseBool(value, &line.author)) {
        return Error("invalid boolean value " + QuoteValue(value) + " for -author: parse error",
                     program_name);
      }
    } else if (name == "install") {
      if (has_value) {
        line.install = value;
      } else if (next < args.size()) {
        line.install = args[next++];  // taken whatever it looks like
      } else {
        return Error("flag needs an argument: -install", program_name);
      }
    } else if (name == "h" || name == "help") {
      return Help(program_name);
    } else {
      return Error("flag provided but not defined: -" + std::string(name), program_name);
    }
  }
  line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());

  ParseOutcome outcome;
  outcome.kind = ParseOutcome::kRun;
  outcome.line = std::move(line);
  return outcome;
}

}  // namespace hashsum
