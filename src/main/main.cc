// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "main/dispatch.h"
#include "main/options.h"
#include "main/services.h"
#include "platform/disk.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/system.h"

// Prepares the process, parses the arguments, then either writes the parser's texts to standard
// error and returns its status, or hands the parsed line and the real system services to RunMain,
// whose result becomes the exit status. The try block spans parsing and the run, so a failed
// allocation in either ends through ExitOnProcessFailure.
int main(int argc, char** argv) {
  hashsum::PrepareProcess();
  try {
    // An empty argument vector is taken as no arguments and an empty name.
    const std::string program_name = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    hashsum::ParseOutcome outcome = hashsum::ParseCommandLine(args, program_name);
    if (outcome.kind != hashsum::ParseOutcome::kRun) {
      for (const std::string& text : outcome.stderr_writes) hashsum::WriteError(text);
      return outcome.exit_status;
    }
    // The path, folder and processor queries are passed as callables, so each is made only if the
    // run needs it. The lambda refers to `program_name`, which outlives the call to RunMain.
    const hashsum::Services services{
        .disk = hashsum::SystemDisk(),
        .out = hashsum::StandardOutput(),
        .err = hashsum::StandardError(),
        .stdin_fd = STDIN_FILENO,
        .executable_path = [&program_name] { return hashsum::ExecutablePath(program_name); },
        .working_directory = hashsum::WorkingDirectory,
        .usable_cpus = hashsum::UsableCpuCount,
    };
    return hashsum::RunMain(std::move(outcome.line), services);
  } catch (const std::bad_alloc&) {
    // Memory ran out: a failure of the process, never an abort.
    hashsum::ExitOnProcessFailure(ENOMEM);
  }
  return 0;
}
