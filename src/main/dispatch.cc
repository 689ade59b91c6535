// SPDX-License-Identifier: Apache-2.0
#include "main/dispatch.h"

#include "banner/banner.h"
#include "digest/catalogue.h"
#include "digest/digest_files.h"
#include "digest/digest_state.h"
#include "digest/stdin_digest.h"
#include "expand/file_list.h"
#include "install/install.h"
#include "main/command_name.h"
#include "read/read_ahead.h"

namespace hashsum {

namespace {

// The exit status of a digest run that reached its end.
int StatusOf(bool all_true) { return all_true ? 0 : 1; }

}  // namespace

int RunMain(CommandLine line, const Services& services) {
  if (line.author) {
    AuthorInformation(services.out);
    return 0;
  }
  if (!line.install.empty()) {
    InstallShortcut(line.install, services.disk, services.out, services.executable_path(),
                    services.working_directory);
    return 0;
  }
  std::vector<std::string>& args = line.operands;
  const HashName* hash = LookupHashName(GetFileName(services.executable_path()));
  if (hash == nullptr) {
    if (args.empty()) return 0;
    hash = LookupHashName(args.front());
    if (hash == nullptr) return 0;
    args.erase(args.begin());
  }
  if (args.empty()) {
    // Before the reading thread; a library that cannot start is a failure
    // of the process, not an input without a digest.
    if (const int err = StartDigestLibrary(*hash)) ExitOnProcessFailure(err);
    const DigestOutcome outcome =
        DigestStandardInput(*hash, services.disk, services.stdin_fd, services.out, services.err,
                            ReadingFor(services.usable_cpus()));
    if (outcome.error != 0) ExitOnProcessFailure(outcome.error);
    return StatusOf(!outcome.failed);
  }
  return StatusOf(DigestOperands(*hash, args, services.disk, services.out, services.err,
                                 services.usable_cpus()));
}

bool DigestOperands(const HashName& hash, const std::vector<std::string>& operands, Disk& disk,
                    LineSink& out, LineSink& err, int cpus) {
  const FileList list = GetFileList(operands, disk, cpus);
  if (list.error != 0) ExitOnProcessFailure(list.error);
  if (list.paths.empty()) return true;  // spares the digest library's start-up
  const DigestOutcome outcome = DigestFiles(hash, list.paths, list.kinds, disk, out, err, cpus);
  if (outcome.error != 0) ExitOnProcessFailure(outcome.error);
  return !outcome.failed;
}

}  // namespace hashsum
