#include "digest/file_hash.h"

#include "digest/block_reader.h"

namespace hashsum {

namespace {

// Reading overlaps digesting once this much of a file has been read in full
// blocks: below it, starting a thread costs more than it saves.
constexpr size_t kOverlapAfter = 1024 * 1024;
constexpr size_t kRingBlocks = 4;

}  // namespace

FileHasher::FileHasher(const HashName& hash, Disk& disk, CpuBudget* budget)
    : state_(hash),
      disk_(disk),
      budget_(budget),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

bool FileHasher::DigestInTurn(const std::string& path, std::string& line) {
  const int fd = disk_.OpenRead(path);
  if (fd < 0) return false;
  // No status query: a directory opens, but its first read fails (EISDIR),
  // which gives no line just the same, one system call cheaper.
  const bool digested = DigestOpenFile(fd, path, line);
  disk_.Close(fd);
  return digested;
}

PathStatus FileHasher::QueryAhead(const std::string& path) { return disk_.Stat(path); }

AheadResult FileHasher::DigestAhead(const std::string& path, const PathStatus& seen,
                                    std::string& line) {
  if (!seen.ok || !seen.is_regular) return AheadResult::kInTurn;
  const int fd = disk_.OpenReadNoWait(path);
  if (fd < 0) return AheadResult::kInTurn;
  // Replaced since the query: its turn decides what it is.
  const PathStatus opened = disk_.FStat(fd);
  if (!opened.ok || !opened.is_regular || opened.device != seen.device ||
      opened.inode != seen.inode) {
    disk_.Close(fd);
    return AheadResult::kInTurn;
  }
  const bool digested = DigestOpenFile(fd, path, line);
  disk_.Close(fd);
  return digested ? AheadResult::kLine : AheadResult::kNoLine;
}

void FileHasher::FileHash(const std::string& path, LineSink& out) {
  std::string line;
  if (DigestInTurn(path, line)) out.Put(line);
}

bool FileHasher::DigestOpenFile(int fd, const std::string& path, std::string& line) {
  state_.Reset();
  size_t full_blocks = 0;
  for (;;) {
    if (budget_ != nullptr && full_blocks * kBufferSize >= kOverlapAfter && budget_->TryTake()) {
      const bool ok = DigestOverlapped(fd);
      budget_->Give();
      if (!ok) return false;
      break;
    }
    const long n = disk_.Read(fd, buffer_.get(), kBufferSize);
    if (n == 0) break;
    if (n < 0) return false;
    state_.Update(buffer_.get(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) == kBufferSize) ++full_blocks;
  }
  const size_t start = line.size();
  if (!state_.FinishHexInto(line)) {
    line.resize(start);
    return false;
  }
  line.append("  ");
  line.append(path);
  line.push_back('\n');
  return true;
}

bool FileHasher::DigestOverlapped(int fd) {
  BlockReader reader(disk_, fd, kBufferSize, kRingBlocks);
  bool failed = false;
  for (;;) {
    const std::string_view block = reader.Next(&failed);
    if (block.empty()) return !failed;
    state_.Update(block.data(), block.size());
  }
}

}  // namespace hashsum
