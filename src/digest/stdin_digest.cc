// SPDX-License-Identifier: Apache-2.0
#include "digest/stdin_digest.h"

#include <cerrno>

#include "digest/trimmed_digest.h"

namespace hashsum {

DigestOutcome DigestStandardInput(const HashName& hash, Disk& disk, int fd, LineSink& out,
                                  LineSink& err, Reading reading) {
  // A directory given as standard input gives no line, as a directory
  // operand gives none: told by its status, as some systems read it and
  // others fail the read.
  if (disk.FStat(fd).is_dir) return {};
  TrimmedDigest digest(hash);
  // Leading white space is only looked at; reading ahead pays once the
  // bytes are digested.
  const int read_error = ReadToEnd(
      disk, fd, reading, [&digest](std::string_view chunk) { digest.Feed(chunk); },
      [&digest] { return digest.Started(); });
  if (read_error != 0) {
    err.Put(FailureMessage(kStandardInputName, {.read_error = read_error}));
    return {.failed = true};
  }
  std::string line = digest.Finish();
  if (line.empty()) return {ENOMEM};
  line.push_back('\n');
  out.Put(line);
  return {};
}

}  // namespace hashsum
