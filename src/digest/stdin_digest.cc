// SPDX-License-Identifier: Apache-2.0
#include "digest/stdin_digest.h"

#include <cerrno>

#include "digest/trimmed_digest.h"

namespace hashsum {

int DigestStandardInput(const HashName& hash, Disk& disk, int fd, LineSink& out, Reading reading) {
  // A directory given as standard input gives no line, as a directory
  // operand gives none, on systems that would read it as well.
  if (!disk.DirectoryReadFails() && disk.FStat(fd).is_dir) return 0;
  TrimmedDigest digest(hash);
  // Leading white space is only looked at; reading ahead pays once the
  // bytes are digested.
  const bool ok = ReadToEnd(
      disk, fd, reading, [&digest](std::string_view chunk) { digest.Feed(chunk); },
      [&digest] { return digest.Started(); });
  if (!ok) return 0;
  std::string line = digest.Finish();
  if (line.empty()) return ENOMEM;
  line.push_back('\n');
  out.Put(line);
  return 0;
}

}  // namespace hashsum
