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
#include "platform/read_ahead.h"

namespace hashsum {

// Tries what a run can do in a fixed order, each branch returning once it is done: the banner,
// then the links, then a digest. RunMain settles the algorithm and digests standard input itself;
// files go to DigestOperands, which expands the operands into a list before any digesting.
// Failures of the process come back as nonzero codes and end in ExitOnProcessFailure.
void RunMain(CommandLine line, const Services& services) {
  if (line.author) {
    AuthorInformation(services.out);
    return;
  }
  if (!line.install.empty()) {
    InstallShortcut(line.install, services.disk, services.out, services.executable_path(),
                    services.working_directory);
    return;
  }
  std::vector<std::string>& args = line.operands;
  const HashName* hash = LookupHashName(GetFileName(services.executable_path()));
  if (hash == nullptr) {
    if (args.empty()) return;
    hash = LookupHashName(args.front());
    if (hash == nullptr) return;
    // The operand that named the algorithm is not also a file: "md5sum md5sum a" leaves the files
    // md5sum and a.
    args.erase(args.begin());
  }
  // Tested after the erase, so a lone "md5sum" operand leads to standard input.
  if (args.empty()) {
    // Before the reading thread; a library that cannot start is a failure
    // of the process, not an input without a digest.
    if (const int err = StartDigestLibrary(*hash)) ExitOnProcessFailure(err);
    if (const int err = DigestStandardInput(*hash, services.disk, services.stdin_fd, services.out,
                                            ReadingFor(services.usable_cpus()))) {
      ExitOnProcessFailure(err);
    }
    return;
  }
  DigestOperands(*hash, args, services.disk, services.out, services.usable_cpus());
}

void DigestOperands(const HashName& hash, const std::vector<std::string>& operands, Disk& disk,
                    LineSink& out, int cpus) {
  const FileList list = GetFileList(operands, disk);
  // Checked before the paths, so a list cut short by an error is not digested in part.
  if (list.error != 0) ExitOnProcessFailure(list.error);
  if (list.paths.empty()) return;  // spares the digest library's start-up
  if (const int err = DigestFiles(hash, list.paths, disk, out, cpus)) ExitOnProcessFailure(err);
}

}  // namespace hashsum
