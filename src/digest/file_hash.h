// SPDX-License-Identifier: Apache-2.0
// The digest of files, one result line each.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "digest/byte_source.h"
#include "digest/cache_reads.h"
#include "digest/cpu_budget.h"
#include "digest/digest_state.h"
#include "digest/read_plan.h"
#include "platform/disk.h"
#include "platform/output.h"

namespace hashsum {

// What became of a file.
enum class AheadResult {
  kLine,    // the result line is ready
  kNoLine,  // the file gives no line (missing, a directory, a read error...)
  kInTurn,  // (ahead of its turn only) not a regular file, an open or read
            // that would wait or failed, or a want of descriptors or memory
            // (the library's included): digest it in its turn
};

// A file opened ahead of its turn and not yet digested.
struct AheadFile {
  // The status query's; once the file is open, the open file's.
  PathStatus status;
  int fd = -1;  // open while not negative
  // What became of a file left closed.
  AheadResult result = AheadResult::kInTurn;
  // None of it in memory: to be read whole past the cache, by the hasher's
  // reader `reader` once one is free (ReadAhead).
  bool past_cache = false;
  int reader = -1;
};

// A file digested in its turn: a line or none, and the errno of a want of
// descriptors or memory (IsProcessFailure; the digest library failing is
// ENOMEM), which is no property of the file: the caller is to end the run
// on it, or to try again once it holds fewer descriptors.
struct InTurnResult {
  bool line = false;
  int error = 0;
};

// Digests files one after another with one read buffer and one digest
// context, so a file costs no allocation. Not shared between threads.
class FileHasher {
 public:
  // `budget`, when given, lends a processor for reading a large file on a
  // thread of its own while this one digests. Once `cancel` is set, a file
  // being read is given up at the next block (and gives no line). Throws
  // std::bad_alloc when its buffer cannot be had.
  FileHasher(const HashName& hash, Disk& disk, CpuBudget* budget = nullptr,
             const std::atomic<bool>* cancel = nullptr);

  // Appends "hex  path\n" to `line` for a file that opens and is not a
  // directory, and returns true. A file that cannot be opened, a directory,
  // a file whose reading fails part-way, and a regular file that changed
  // while it was read, each time it was read (its digest would not be the
  // file's), give no line. The open waits as long as it has to (a named pipe
  // waits for its writer).
  InTurnResult DigestInTurn(const std::string& path, std::string& line);

  // The same for a file whose turn has not come: only a regular file is
  // opened, without waiting, and only if it is still the file the status
  // query saw; anything else, an open or read that fails or would wait, and
  // a process short of a resource, leave the file to its turn. In two steps,
  // so that the caller learns the size before the reading starts, and may
  // open the next files while it digests this one: the system is told that
  // an open file's first bytes will be read soon, and the device reads them
  // meanwhile; or, for a file none of which is in memory, the hasher reads
  // it whole past the cache (ReadAhead).
  AheadFile OpenAhead(const std::string& path);
  // Digests a file that OpenAhead gave, and closes it; or only closes it,
  // leaving it for its turn (the run has stopped reading ahead).
  AheadResult DigestAhead(AheadFile& file, const std::string& path, std::string& line);
  void LeaveForItsTurn(AheadFile& file);
  // Starts reading a file opened ahead, none of which the system held in
  // memory, whole and past the cache, when one of the hasher's few readers
  // is free; the caller offers the files it holds open, in their order,
  // again as readers come free.
  void ReadAhead(AheadFile& file);

  // Digests the file at `path` in its turn (DigestInTurn) and writes its
  // result line, if it gives one, to `out`; returns no digest, only 0 or
  // the errno of a failure of the process the caller is to end the run on.
  int FileHash(const std::string& path, LineSink& out);

  // Reads of this size reach most of the in-memory digest rate (bench/).
  static constexpr size_t kBufferSize = 128 * 1024;
  // Readings of a file in its turn before a file that changes during each
  // one gives no line.
  static constexpr int kReadsOfAChangingFile = 3;
  // Readers past the cache a hasher holds: one for a large file's rest, four
  // for files opened ahead.
  static constexpr size_t kReaders = 5;

 private:
  // kChanged: the file's size or change time moved while it was read. Its
  // bytes may then be none it ever held: Linux lets a read race a cut, which
  // zeroes the cut-off part of a large cached page while the read copies it
  // out; so the file is read again, or gives no line.
  enum class Digested { kLine, kReadError, kNoMemory, kChanged };
  // What reading a stretch of a file came to: where its bytes end, whether
  // there is more to read from there, and whether the file cannot be read
  // on.
  struct Stretch {
    uint64_t to = 0;
    bool more = false;
    bool failed = false;
  };
  static constexpr uint64_t kUnknownSize = CacheReads::kUnknownSize;

  // Digests the open file to its end, then appends the line; kNoMemory when
  // the digest library or an allocation failed (`line` is then untouched).
  // `before` is the open file's status, taken before any of it was read.
  // `reading`, when given, has been reading the file from its start past
  // the cache since it was opened ahead (the caller frees it, whatever the
  // result).
  Digested DigestOpenFile(int fd, const std::string& path, std::string& line,
                          const PathStatus& before, DirectReads* reading = nullptr);
  // Whether the open regular file's status is no longer `before`'s (or
  // cannot be had).
  bool ChangedSince(const PathStatus& before, int fd);
  // Digests every span `source` hands out, the first at `at`.
  Stretch Digest(ByteSource& source, uint64_t at);
  // The bytes past the first MiB, read the way ChooseRest says; `size` is
  // that of a regular file, or kUnknownSize.
  Stretch DigestRest(int fd, uint64_t at, uint64_t size);
  RestFacts RestFactsAt(int fd, uint64_t at, uint64_t size);
  Stretch DigestOnThread(int fd, uint64_t at);
  Stretch DigestPastCache(int fd, uint64_t at, uint64_t size);
  // The readers past the cache, made on first use: kLargeReader for the
  // rest of a large file, then the readers of files opened ahead; none
  // where the system has none.
  bool HaveReaders();
  // False once the system has shown that it reads nothing past the cache:
  // what of a file is in memory is then not worth asking.
  bool MayHaveReaders() const { return !readers_tried_ || !readers_.empty(); }
  // Frees the file's reader, its reading stopped; false where its
  // descriptor could not be put back.
  bool FreeReader(AheadFile& file);
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  DigestState state_;
  Disk& disk_;
  CpuBudget* budget_;
  const std::atomic<bool>* cancel_;
  std::unique_ptr<char[]> buffer_;
  std::vector<std::unique_ptr<DirectReads>> readers_;
  bool readers_tried_ = false;
  std::array<bool, kReaders> reader_busy_{};  // of the readers of files opened ahead
  std::string line_;                          // FileHash's result line
};

}  // namespace hashsum
