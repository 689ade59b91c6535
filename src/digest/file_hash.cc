// SPDX-License-Identifier: Apache-2.0
#include "digest/file_hash.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "platform/block_reader.h"
#include "platform/mapped_bytes.h"
#include "platform/output.h"

namespace hashsum {

namespace {

// Reading overlaps digesting once this much of a file has been read in full
// blocks: below it, starting a thread costs more than it saves.
constexpr size_t kOverlapAfter = 1024 * 1024;
constexpr size_t kRingBlocks = 4;
// A block read on the other processor is digested a few pages at a time:
// SHA-1 then runs about 8% faster over blocks that other processor wrote
// (measured; no other algorithm here gains or loses).
constexpr size_t kDigestStep = 8 * 1024;
constexpr uint64_t kMapAlign = 64 * 1024;  // a multiple of any page size
// How much of a file opened ahead the system is asked to read before its
// digest starts: a small file whole; a larger one's reading, once under
// way, is kept ahead by the system's own read-ahead.
constexpr uint64_t kHintedAhead = 2 * 1024 * 1024;

// The rest of a large file not in memory is read past the cache in two
// requests of 2 MiB in flight: the device stays ahead of any digest here,
// and each request costs a system call and a signal to the device (about
// 70 us on this virtual machine), so fewer, larger ones pay. A cold 1 GiB
// file, SHA-256, best of 5 (alternating): 2 x 2 MiB 706-722 ms, 2 x 1 MiB
// 719-735, 3 x 2 MiB 722, 2 x 4 MiB 706 (twice the memory a thread holds),
// 3 or 4 x 1 MiB 721-735.
constexpr size_t kDirectBlock = 2 * 1024 * 1024;
constexpr int kDirectDepth = 2;
// Files opened ahead and read whole past the cache (FileHasher::kAheadReadTo)
// are read by this many readers, each one request at a time: fewer than the
// files open ahead, as their buffers are what a thread holds (two large
// pages). 1,024 cold files of 1 MiB, best / median of 5: 2 readers 401 /
// 426 ms, 3 398 / 406, 4 398 / 410, 5 417 / 433.
constexpr int kAheadReaders = 4;

// An open that would have to wait: a file under another process's lease, a
// kernel file that opens only when it has data.
bool WouldWait(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Asks the system to start reading an open regular file's first bytes.
void HintStart(Disk& disk, const AheadFile& file) {
  if (file.status.size > 0) disk.WillRead(file.fd, 0, std::min(file.status.size, kHintedAhead));
}

// Bytes handed over a page at a time (UseMapped, UsePaged), into a digest.
void UpdateDigest(void* state, const char* bytes, size_t length) {
  static_cast<DigestState*>(state)->Update(bytes, length);
}

}  // namespace

FileHasher::FileHasher(const HashName& hash, Disk& disk, CpuBudget* budget,
                       const std::atomic<bool>* cancel)
    : hash_(hash),
      state_(hash),
      disk_(disk),
      budget_(budget),
      cancel_(cancel),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

InTurnResult FileHasher::DigestInTurn(const std::string& path, std::string& line) {
  const OpenResult file = disk_.OpenRead(path);
  if (file.fd < 0) return {false, IsProcessFailure(file.error) ? file.error : 0};
  // A directory opens. Where its read fails, that gives no line, one system
  // call cheaper; elsewhere it may read like a file, and its status tells
  // (the size of a regular file then spares the read that finds its end).
  PathStatus opened{.ok = true};
  if (!disk_.DirectoryReadFails()) opened = disk_.FStat(file.fd);
  if (!opened.ok && IsProcessFailure(opened.error)) {
    disk_.Close(file.fd);
    return {false, opened.error};
  }
  const Digested digested =
      !opened.ok || opened.is_dir
          ? Digested::kReadError
          : DigestOpenFile(file.fd, path, line, opened.is_regular ? opened.size : kUnknownSize);
  disk_.Close(file.fd);
  if (digested == Digested::kNoMemory) return {false, ENOMEM};
  return {digested == Digested::kLine, 0};
}

AheadFile FileHasher::OpenAhead(const std::string& path) {
  AheadFile file{disk_.Stat(path)};
  if (!file.status.ok || !file.status.is_regular) return file;
  const OpenResult opened = disk_.OpenReadNoWait(path);
  if (opened.fd < 0) {
    // Out of descriptors is no property of the file, and an open that would
    // wait is to wait in its turn: its turn tries again.
    if (!IsProcessFailure(opened.error) && !WouldWait(opened.error)) {
      file.result = AheadResult::kNoLine;
    }
    return file;
  }
  // Replaced since the query: its turn decides what it is.
  const PathStatus status = disk_.FStat(opened.fd);
  if (!status.ok || !status.is_regular || status.device != file.status.device ||
      status.inode != file.status.inode) {
    disk_.Close(opened.fd);
    return file;
  }
  file.status = status;
  file.fd = opened.fd;
  if (status.size >= kAheadReadFrom && status.size <= kAheadReadTo &&
      disk_.NoneInMemory(file.fd, status.size)) {
    // Its reading starts in order with the others' (ReadAhead).
    file.past_cache = true;
  } else {
    HintStart(disk_, file);
  }
  return file;
}

void FileHasher::ReadAhead(AheadFile& file) {
  if (file.fd < 0 || !file.past_cache || file.reader >= 0) return;
  if (!ahead_tried_) {
    ahead_tried_ = true;
    ahead_readers_ = disk_.NewDirectReads(kAheadReaders, kAheadReadTo, 1);
    ahead_busy_.assign(ahead_readers_.size(), false);
  }
  if (!ahead_readers_.empty()) {
    const auto free = std::find(ahead_busy_.begin(), ahead_busy_.end(), false);
    if (free == ahead_busy_.end()) return;  // all busy: when one is free
    const auto k = static_cast<size_t>(free - ahead_busy_.begin());
    if (ahead_readers_[k]->Start(file.fd, 0, file.status.size)) {
      *free = true;
      file.reader = static_cast<int>(k);
      return;
    }
  }
  // No readers here, or the file's system refuses such reads.
  file.past_cache = false;
  HintStart(disk_, file);
}

bool FileHasher::FreeReader(AheadFile& file) {
  if (file.reader < 0) return true;
  const auto k = static_cast<size_t>(file.reader);
  file.reader = -1;
  ahead_busy_[k] = false;
  return ahead_readers_[k]->Stop();
}

AheadResult FileHasher::DigestAhead(AheadFile& file, const std::string& path, std::string& line) {
  if (file.fd < 0) return file.result;
  ReadAhead(file);
  DirectReads* reading =
      file.reader >= 0 ? ahead_readers_[static_cast<size_t>(file.reader)].get() : nullptr;
  const Digested digested = DigestOpenFile(file.fd, path, line, file.status.size, reading);
  FreeReader(file);  // stopped already: only freed
  disk_.Close(file.fd);
  file.fd = -1;
  // A read that failed may only have had to wait (the descriptor does not),
  // and memory may be back by then: its turn reads it as one file at a time
  // does, and a read error there gives no line.
  return file.result = digested == Digested::kLine ? AheadResult::kLine : AheadResult::kInTurn;
}

void FileHasher::LeaveForItsTurn(AheadFile& file) {
  // Its reading waited for, so that no buffer is written after.
  FreeReader(file);
  if (file.fd >= 0) disk_.Close(file.fd);
  file.fd = -1;
  file.result = AheadResult::kInTurn;
}

int FileHasher::FileHash(const std::string& path, LineSink& out) {
  line_.clear();  // reused: one file after another costs no allocation
  const InTurnResult result = DigestInTurn(path, line_);
  if (result.line) out.Put(line_);
  return result.error;
}

FileHasher::Digested FileHasher::DigestOpenFile(int fd, const std::string& path, std::string& line,
                                                uint64_t regular_size, DirectReads* reading) {
  state_.Reset();
  // No digest can come of it: not a byte is read for nothing.
  if (!state_.Ok()) return Digested::kNoMemory;
  size_t full_blocks = 0;
  uint64_t total = 0;
  bool may_overlap = budget_ != nullptr;
  bool may_map = true;
  if (reading != nullptr) {
    const std::optional<uint64_t> to = DigestFrom(*reading, 0);
    if (!to) return Digested::kReadError;
    // Read on from where its bytes end: the end (found by the next read,
    // or a file grown meanwhile goes on), or where they gave out.
    if (*to > 0) {
      if (!disk_.Seek(fd, *to)) return Digested::kReadError;
      full_blocks = static_cast<size_t>(*to / kBufferSize);
      total = *to;
      may_overlap = false;
    }
  }
  for (;;) {
    if (Cancelled()) return Digested::kReadError;
    if (may_map && total >= kMapFrom) {
      may_map = false;
      if (regular_size == kUnknownSize) {
        // Opened in its turn, where a failed read tells a directory: a file
        // this long is worth one status query.
        const PathStatus status = disk_.FStat(fd);
        if (status.ok && status.is_regular) regular_size = status.size;
      }
      if (regular_size != kUnknownSize && total < regular_size && total % kMapAlign == 0) {
        std::optional<uint64_t> to = DigestMapped(fd, total, regular_size);
        // Bytes not in memory come from the device past the cache.
        if (*to < regular_size) to = DigestDirect(fd, *to, regular_size);
        if (!to) return Digested::kReadError;
        if (*to != total) {
          // Read on from there: the end (a file grown meanwhile goes on),
          // bytes not in memory, or the bytes the mapping lost, which a read
          // finds gone or failing.
          if (!disk_.Seek(fd, *to)) return Digested::kReadError;
          full_blocks += static_cast<size_t>((*to - total) / kBufferSize);
          total = *to;
        }
        // Only the end is left to find: not worth a thread.
        if (total == regular_size) may_overlap = false;
        continue;
      }
    }
    if (may_overlap && full_blocks * kBufferSize >= kOverlapAfter && budget_->TryTake()) {
      const std::optional<bool> ok = DigestOverlapped(fd);
      budget_->Give();
      if (ok) {
        if (!*ok) return Digested::kReadError;
        break;
      }
      may_overlap = false;  // no thread to be had: read on here
      continue;
    }
    const long n = disk_.Read(fd, buffer_.get(), kBufferSize);
    if (n == 0) break;
    if (n < 0) return Digested::kReadError;
    state_.Update(buffer_.get(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) == kBufferSize) {
      ++full_blocks;
    } else if (total == regular_size) {
      // A regular file reads short only at its end: with every byte its
      // status counted in, the read that would return nothing is spared.
      break;
    }
  }
  const size_t before = line.size();
  try {
    line.reserve(before + 2 * state_.Size() + 2 + path.size() + 1);
  } catch (const std::bad_alloc&) {
    return Digested::kNoMemory;
  }
  if (!state_.FinishHexInto(line)) return Digested::kNoMemory;
  line.append("  ");
  line.append(path);
  line.push_back('\n');
  return Digested::kLine;
}

uint64_t FileHasher::DigestMapped(int fd, uint64_t offset, uint64_t size) {
  while (offset < size && !Cancelled()) {
    // Windows at multiples of their size: where the system keeps the file
    // in large pages, a window can be mapped in large pages too.
    const auto length =
        static_cast<size_t>(std::min<uint64_t>(kMapWindow - offset % kMapWindow, size - offset));
    const char* bytes = disk_.Map(fd, offset, length);
    if (bytes == nullptr) break;
    if (!window_start_) window_start_.emplace(hash_);
    window_start_->CopyFrom(state_);
    bool whole = UseMapped(bytes, length, UpdateDigest, &state_);
    disk_.Unmap(bytes, length);
    if (whole) {
      // Bytes lost inside the page that holds a file's new end read as
      // zeros, without a fault: only the size tells that the window was
      // not all the file's by the end of its digest.
      const PathStatus now = disk_.FStat(fd);
      whole = now.ok && now.size >= offset + length;
    }
    if (!whole) {
      state_.CopyFrom(*window_start_);
      break;
    }
    offset += length;
  }
  return offset;
}

std::optional<uint64_t> FileHasher::DigestDirect(int fd, uint64_t offset, uint64_t size) {
  if (!direct_tried_) {
    direct_tried_ = true;
    direct_ = disk_.NewDirectReads(1, kDirectBlock, kDirectDepth);
  }
  if (direct_.empty() || !direct_[0]->Start(fd, offset, size)) return offset;
  return DigestFrom(*direct_[0], offset);
}

std::optional<uint64_t> FileHasher::DigestFrom(DirectReads& reading, uint64_t offset) {
  while (!Cancelled()) {
    const char* bytes = nullptr;
    const long n = reading.Next(&bytes);
    if (n <= 0) break;
    UsePaged(bytes, static_cast<size_t>(n), UpdateDigest, &state_);
    offset += static_cast<uint64_t>(n);
  }
  if (!reading.Stop()) return std::nullopt;
  return offset;
}

std::optional<bool> FileHasher::DigestOverlapped(int fd) {
  std::optional<BlockReader> reader;
  try {
    reader.emplace(disk_, fd, kBufferSize, kRingBlocks);
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  bool failed = false;
  for (;;) {
    if (Cancelled()) return false;
    const std::string_view block = reader->Next(&failed);
    if (block.empty()) return !failed;
    for (size_t at = 0; at < block.size(); at += kDigestStep) {
      state_.Update(block.data() + at, std::min(kDigestStep, block.size() - at));
    }
  }
}

}  // namespace hashsum
