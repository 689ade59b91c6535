// SPDX-License-Identifier: Apache-2.0
#include "main/dispatch.h"

#include <utility>

#include "banner/banner.h"
#include "digest/catalogue.h"
#include "digest/digest_files.h"
#include "digest/digest_state.h"
#include "digest/stdin_digest.h"
#include "expand/file_list.h"
#include "expand/path_stream.h"
#include "install/install.h"
#include "main/command_name.h"
#include "read/read_ahead.h"

namespace hashsum {

namespace {

// The operands' paths as their stream gives them.
class StreamSource final : public PathSource {
 public:
  StreamSource(const std::vector<std::string>& operands, Disk& disk, int threads)
      : stream_(operands, disk, threads) {}
  const std::string* Next(FileKind& kind) override {
    if (!stream_.Next(current_)) return nullptr;
    kind = current_.kind;
    return &current_.path;
  }
  bool NextLists() const override { return stream_.NextLists(); }
  int Error() const override { return stream_.Error(); }

 private:
  PathStream stream_;
  Match current_;
};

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
  // How the operands become paths:
  //
  //   processors   way
  //   1 to 4       a stream: each path digested as it comes, the first line
  //                out before the last folder is listed (PathStream); with
  //                more than one, a thread of the run takes the paths from it
  //                while the others digest
  //   more         the whole list first, the folders of each depth listed
  //                on every processor (GetFileList), which the threads then
  //                share out
  //
  // A tree of 80,000 files in 7,200 folders, MD5: the first line after 5-9
  // ms from the stream on one to four processors (0.11-0.13 s on two from the
  // whole list), the whole run 0.95-0.98x the time of the list. Past four,
  // one thread's listing falls behind the digests of small files (the tree
  // with every file emptied, five processors: 1.19x the list's time, six
  // 1.39x), and the list's first line comes within 0.07 s.
  DigestOutcome outcome;
  if (cpus <= kStreamedUpTo) {
    StreamSource source(operands, disk, cpus);
    outcome = DigestFiles(hash, source, disk, out, err, cpus);
  } else {
    const FileList list = GetFileList(operands, disk, cpus);
    if (list.error != 0) ExitOnProcessFailure(list.error);
    outcome = DigestFiles(hash, list.paths, list.kinds, disk, out, err, cpus);
  }
  if (outcome.error != 0) ExitOnProcessFailure(outcome.error);
  return !outcome.failed;
}

}  // namespace hashsum
