#include "digest/stdin_digest.h"

#include <unistd.h>

#include <memory>

#include "digest/trimmed_digest.h"

namespace hashsum {

void DigestStandardInput(const HashName& hash, Disk& disk, int fd, LineSink& out) {
  constexpr size_t kChunk = 128 * 1024;
  // Not zeroed: a tiny input touches one page of it, not all of them.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  TrimmedDigest digest(hash);
  for (;;) {
    const long n = disk.Read(fd, buffer.get(), kChunk);
    if (n < 0) return;
    if (n == 0) break;
    digest.Feed(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  std::string line = digest.Finish();
  if (line.empty()) return;
  line.push_back('\n');
  out.Put(line);
}

void DigestStandardInput(const HashName& hash) {
  DigestStandardInput(hash, SystemDisk(), STDIN_FILENO, StandardOutput());
}

}  // namespace hashsum
