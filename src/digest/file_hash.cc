// SPDX-License-Identifier: Apache-2.0
#include "digest/file_hash.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "digest/held_still.h"
#include "digest/paged_update.h"
#include "platform/output.h"
#include "read/read_plan.h"
#include "read/status_watch.h"
#include "read/thread_reads.h"

namespace hashsum {

namespace {

// An open that would have to wait: a file under another process's lease, a
// kernel file that opens only when it has data.
bool WouldWait(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

FileFacts FactsOf(const PathStatus& status) { return {status.is_regular, status.size}; }

// Asks the system to start reading a small file opened ahead; a larger
// one's reading is grown by the system's own read-ahead, in its turn.
void HintStart(Disk& disk, const AheadFile& file) {
  if (AskAhead(FactsOf(file.status))) disk.WillRead(file.fd, 0, file.status.size);
}

}  // namespace

FileHasher::FileHasher(const HashName& hash, Disk& disk, CpuBudget* budget,
                       const std::atomic<bool>* cancel)
    : state_(hash),
      disk_(disk),
      budget_(budget),
      cancel_(cancel),
      buffer_(NewReadBuffer(kBufferSize)) {}

InTurnResult FileHasher::DigestInTurn(const std::string& path, std::string& line) {
  const OpenResult file = disk_.OpenRead(path);
  if (file.fd < 0) return {false, IsProcessFailure(file.error) ? file.error : 0, {}};
  // A directory opens, and its status tells it; a regular file's size
  // bounds its reading.
  const PathStatus opened = disk_.FStat(file.fd);
  InTurnResult result;
  if (!opened.ok) {
    // Opened, but what it is cannot be told (a time past what the status
    // can hold, an error of the device): no line of it would be true.
    if (IsProcessFailure(opened.error)) {
      result.error = opened.error;
    } else {
      result.failure.read_error = opened.error != 0 ? opened.error : EIO;
    }
  } else if (!opened.is_dir) {
    Digested digested = DigestReadings(file.fd, opened);
    if (digested.kind == Digested::kLine) digested = AppendLine(path, line);
    switch (digested.kind) {
      case Digested::kLine:
        result.line = true;
        break;
      case Digested::kNoMemory:
        result.error = ENOMEM;
        break;
      case Digested::kReadError:
        result.failure.read_error = digested.error;
        break;
      case Digested::kChanged:
        result.failure.changed = true;
        break;
    }
  }
  disk_.Close(file.fd);
  return result;
}

AheadFile FileHasher::OpenAhead(const std::string& path, FileKind kind, bool hint) {
  // What is asked before the open, by what the listing told:
  //   directory   nothing, and no open: it gives no line
  //   other       nothing: a pipe or a device is opened only in its turn
  //   regular     nothing: the open file's own status tells the rest
  //   unknown     the path's status (a link followed), to open only a
  //               regular file
  AheadFile file;
  switch (kind) {
    case FileKind::kDirectory:
      file.result = AheadResult::kNoLine;
      return file;
    case FileKind::kOther:
      return file;
    case FileKind::kRegular:
      break;
    case FileKind::kUnknown:
      file.status = disk_.Stat(path);
      if (!file.status.ok || !file.status.is_regular) return file;
      break;
  }
  const OpenResult opened = disk_.OpenReadNoWait(path);
  if (opened.fd < 0) {
    // Out of descriptors is no property of the file, and an open that would
    // wait is to wait in its turn: its turn tries again.
    if (!IsProcessFailure(opened.error) && !WouldWait(opened.error)) {
      file.result = AheadResult::kNoLine;
    }
    return file;
  }
  // Replaced since the query or the listing: its turn decides what it is.
  const PathStatus status = disk_.FStat(opened.fd);
  if (!status.ok || !status.is_regular ||
      (file.status.ok &&
       (status.device != file.status.device || status.inode != file.status.inode))) {
    disk_.Close(opened.fd);
    return file;
  }
  file.status = status;
  file.fd = opened.fd;
  if (hint) HintStart(disk_, file);
  return file;
}

AheadResult FileHasher::DigestAhead(AheadFile& file, DigestBytes& digest) {
  if (file.fd < 0) return file.result;
  // A file changed since it was opened ahead is read again here: its
  // readings count, wherever they are made.
  Digested digested = DigestReadings(file.fd, file.status);
  if (digested.kind == Digested::kLine && !state_.FinishInto(digest)) {
    digested.kind = Digested::kNoMemory;
  }
  disk_.Close(file.fd);
  file.fd = -1;
  // A read that failed may only have had to wait (the descriptor does not),
  // and memory may be back by then: its turn reads it as one file at a time
  // does, and tells a read error there.
  file.result = digested.kind == Digested::kLine      ? AheadResult::kLine
                : digested.kind == Digested::kChanged ? AheadResult::kChanged
                                                      : AheadResult::kInTurn;
  return file.result;
}

void FileHasher::LeaveForItsTurn(AheadFile& file) {
  if (file.fd >= 0) disk_.Close(file.fd);
  file.fd = -1;
  file.result = AheadResult::kInTurn;
}

InTurnResult FileHasher::FileHash(const std::string& path, LineSink& out) {
  line_.clear();  // reused: one file after another costs no allocation
  const InTurnResult result = DigestInTurn(path, line_);
  if (result.line) out.Put(line_);
  return result;
}

FileHasher::Digested FileHasher::DigestReadings(int fd, PathStatus before) {
  // A status query that fails tells nothing of the file's bytes.
  const auto failed_query = [](int error) -> Digested {
    if (IsProcessFailure(error)) return {Digested::kNoMemory, error};
    return {Digested::kReadError, error != 0 ? error : EIO};
  };
  bool read_before = false;  // the descriptor's offset has moved
  for (int k = 0;; ++k) {
    state_.Reset();
    // No digest can come of it: not a byte is read for nothing.
    if (!state_.Ok()) return {Digested::kNoMemory};
    // Where a change could be stamped with the time the status shows, the
    // clock is read around the reading, and a reading that would start in
    // that span waits until the span is over: it could not tell.
    bool bounded = false;
    int64_t span = 0, from = 0;
    if (before.is_regular) {
      const StatusFacts& facts = FactsOfDevice(fd, before.device);
      // Where a size is exact, one of none is the whole reading: the status
      // was taken at one moment, and nothing is read that could change.
      if (before.size == 0 && SizeBounds(before, facts)) return {Digested::kLine};
      span = BlindSpan(before.modified, facts);
      if (span > 0) {
        from = disk_.Now();
        if (MayHideAChange(before.modified, span, from, from)) {
          disk_.Sleep(before.modified + span - from);  // at most `span`
          from = disk_.Now();
        }
        // The status the reading is judged by: taken after the clock.
        before = disk_.FStat(fd);
        if (!before.ok) return failed_query(before.error);
        span = BlindSpan(before.modified, facts);
        // Written again meanwhile: this reading could not be trusted.
        if (MayHideAChange(before.modified, span, from, from)) {
          if (k + 1 == kReadsOfAChangingFile) return {Digested::kChanged};
          continue;
        }
      }
      bounded = SizeBounds(before, facts);
    }
    if (read_before && !disk_.Seek(fd, 0)) return {Digested::kReadError, errno};
    const Stretch read = ReadOnce(fd, before, bounded, !read_before);
    read_before = true;
    if (read.failed) return {Digested::kReadError, read.error};
    // A pipe or a device: no status tells whether it held still.
    if (!before.is_regular) return {Digested::kLine};
    const PathStatus after = disk_.FStat(fd);
    if (!after.ok) return failed_query(after.error);
    const int64_t to = span > 0 ? disk_.Now() : 0;
    // (A reading that stopped before its end saw its status move.)
    if (!read.more && HeldStill(before, after, read.to, bounded) &&
        !MayHideAChange(before.modified, span, from, to)) {
      return {Digested::kLine};
    }
    if (k + 1 == kReadsOfAChangingFile) return {Digested::kChanged};
    before = after;  // nothing between this status and the next reading
  }
}

const StatusFacts& FileHasher::FactsOfDevice(int fd, uint64_t device) {
  if (!facts_known_ || facts_device_ != device) {
    facts_ = disk_.StatusFactsOf(fd);
    facts_device_ = device;
    facts_known_ = true;
  }
  return facts_;
}

FileHasher::Digested FileHasher::AppendLine(const std::string& path, std::string& line) {
  const size_t length = line.size();
  try {
    line.reserve(length + 2 * state_.Size() + 2 + path.size() + 1);
  } catch (const std::bad_alloc&) {
    return {Digested::kNoMemory};
  }
  DigestBytes digest;
  if (!state_.FinishInto(digest)) return {Digested::kNoMemory};
  AppendResultLine(digest.bytes, digest.size, path, line);
  return {Digested::kLine};
}

FileHasher::Stretch FileHasher::ReadOnce(int fd, const PathStatus& before, bool bounded,
                                         bool first) {
  if (before.is_regular && !bounded) {
    // Its size tells nothing (SizeBounds): read to its end, but no further
    // than its status holds still, so that a file that starts to grow is
    // read again rather than for as long as it grows.
    CacheReads all(disk_, fd, buffer_.get(), kBufferSize, 0, CacheReads::kToEnd);
    StatusWatch watched(all, disk_, fd, before);
    return Digest(watched, 0, CacheReads::kToEnd);
  }
  const uint64_t size = before.is_regular ? before.size : kUnknownSize;
  // A regular file is read no further than the size its status gave: bytes
  // appended meanwhile belong to no reading, so a file that grows faster
  // than it is digested still ends.
  const uint64_t bound = before.is_regular ? before.size : CacheReads::kToEnd;
  Stretch read{0, true, false};
  if (first) {
    CacheReads head(disk_, fd, buffer_.get(), kBufferSize, 0, std::min(kHeadBytes, bound),
                    FirstRead(FactsOf(before), kBufferSize));
    read = Digest(head, 0, bound);
    if (read.more) read = DigestRest(fd, read.to, size, bound);
  }
  // Later readings, and whatever a way left, through the cache.
  if (read.more) {
    CacheReads rest(disk_, fd, buffer_.get(), kBufferSize, read.to, bound);
    read = Digest(rest, read.to, bound);
  }
  return read;
}

FileHasher::Stretch FileHasher::Digest(ByteSource& source, uint64_t at, uint64_t bound) {
  for (;;) {
    const char* bytes = nullptr;
    const long n = source.Next(&bytes);
    if (n == 0) break;
    if (n < 0) return {.to = at, .failed = true, .error = source.Error()};
    if (Cancelled()) return {.to = at, .failed = true, .error = ECANCELED};
    if (between_) between_();
    UpdatePaged(state_, bytes, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return {.to = at, .more = !source.AtEnd() && at < bound};
}

FileHasher::Stretch FileHasher::DigestRest(int fd, uint64_t at, uint64_t size, uint64_t bound) {
  const bool regular = size != kUnknownSize;
  const RestFacts facts{.regular = regular,
                        .left = regular && size > at ? size - at : 0,
                        .spare_processor = budget_ != nullptr};
  switch (ChooseRest(facts)) {
    case Way::kThread:
      return DigestOnThread(fd, at, bound);
    case Way::kCache:
      break;
  }
  return {at, true, false};
}

FileHasher::Stretch FileHasher::DigestOnThread(int fd, uint64_t at, uint64_t bound) {
  if (!budget_->TryTake()) return {at, true, false};
  std::optional<ThreadReads> source;
  try {
    source.emplace(disk_, fd, bound == CacheReads::kToEnd ? BlockReader::kNoLimit : bound - at);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // No thread or ring to be had: nothing was read, and the rest is read here.
  Stretch read{at, true, false};
  if (source) read = Digest(*source, at, bound);
  source.reset();  // its thread ended before its processor is given back
  budget_->Give();
  return read;
}

}  // namespace hashsum
