#include "digest/file_hash.h"

namespace hashsum {

FileHasher::FileHasher(const HashName& hash, Disk& disk, LineSink& out)
    : state_(hash), disk_(disk), out_(out), buffer_(std::make_unique<char[]>(kBufferSize)) {}

int FileHasher::FileHash(const std::string& path) {
  const OpenResult file = disk_.OpenRead(path);
  if (file.fd < 0) return IsProcessFailure(file.error) ? file.error : 0;
  const int fd = file.fd;
  const PathStatus status = disk_.FStat(fd);
  const bool digested = status.ok && !status.is_dir && DigestOpenFile(fd);
  disk_.Close(fd);
  if (!digested) return 0;
  line_.clear();
  if (!state_.FinishHexInto(line_)) return 0;
  line_.append("  ");
  line_.append(path);
  line_.push_back('\n');
  out_.Put(line_);
  return 0;
}

bool FileHasher::DigestOpenFile(int fd) {
  state_.Reset();
  for (;;) {
    const long n = disk_.Read(fd, buffer_.get(), kBufferSize);
    if (n == 0) return true;
    if (n < 0) return false;
    state_.Update(buffer_.get(), static_cast<size_t>(n));
  }
}

}  // namespace hashsum
