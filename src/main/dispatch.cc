#include "main/dispatch.h"

#include "banner/banner.h"
#include "digest/catalogue.h"
#include "digest/digest_files.h"
#include "digest/stdin_digest.h"
#include "expand/file_list.h"
#include "install/install.h"
#include "main/command_name.h"
#include "platform/cpus.h"

namespace hashsum {

void RunMain(CommandLine line) {
  if (line.author) {
    AuthorInformation();
    return;
  }
  if (!line.install.empty()) {
    InstallShortcut(line.install);
    return;
  }
  std::vector<std::string>& args = line.operands;
  const HashName* hash = LookupHashName(GetFileName());
  if (hash == nullptr) {
    if (args.empty()) return;
    hash = LookupHashName(args.front());
    if (hash == nullptr) return;
    args.erase(args.begin());
  }
  if (args.empty()) {
    DigestStandardInput(*hash);
    return;
  }
  DigestOperands(*hash, args, SystemDisk(), StandardOutput(), UsableCpuCount());
}

void DigestOperands(const HashName& hash, const std::vector<std::string>& operands, Disk& disk,
                    LineSink& out, int cpus) {
  const FileList list = GetFileList(operands, disk);
  if (list.error != 0) ExitOnProcessFailure(list.error);
  if (list.paths.empty()) return;  // spares the digest library's start-up
  if (const int err = DigestFiles(hash, list.paths, disk, out, cpus)) ExitOnProcessFailure(err);
}

}  // namespace hashsum
