// SPDX-License-Identifier: Apache-2.0
// The digest of files, one result line each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/cpu_budget.h"
#include "digest/digest_state.h"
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
  // and a file whose reading fails part-way (its digest would not be the
  // file's) give no line. The open waits as long as it has to (a named pipe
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
  // A regular file past its first kMapFrom bytes (below, the system calls
  // of a mapping cost more than the copy they spare), while the system
  // holds it in memory, is digested where it lies, without a copy and
  // without a second thread: measured as fast as reading it on another
  // processor with both processors free, and 12% faster with one of them
  // busy. Windows of kMapWindow bytes, at multiples of that size, are
  // mapped one at a time, so that what the process holds stays small. From
  // the first window not all in memory on, the bytes come from the device
  // past the cache, where the system offers that (no cache to fill, no
  // copy, no second thread; the file is left out of the cache, as it was);
  // elsewhere they are read (on a second thread, with a processor free).
  static constexpr size_t kMapFrom = 1024 * 1024;
  static constexpr size_t kMapWindow = 2 * 1024 * 1024;
  // A file opened ahead, from kAheadReadFrom to kAheadReadTo bytes long,
  // none of them in memory, is read whole from the device past the cache,
  // in one request, while the files before it are digested: filling the
  // cache costs the processors more than the device's reads take. Cold,
  // SHA-256, best of 4-5 (against through the cache): 1,024 files of 1 MiB
  // 398 ms (469; 398 warm), 2,048 of 256 KiB 260 (271), 4,096 of 128 KiB
  // 276 (319), 8,192 of 64 KiB 346 (377), 16,384 of 16 KiB 375 (353: one
  // request per small file leaves the device waiting).
  static constexpr size_t kAheadReadFrom = 64 * 1024;
  static constexpr size_t kAheadReadTo = 1024 * 1024;

 private:
  enum class Digested { kLine, kReadError, kNoMemory };
  // Digests the open file to its end, then appends the line; kNoMemory when
  // the digest library or an allocation failed (`line` is then untouched).
  // `regular_size` is the size of a file known to be regular, or
  // kUnknownSize.
  // `reading`, when given, has been reading the file from its start past
  // the cache since it was opened ahead (the caller stops it, FreeReader,
  // whatever the result).
  Digested DigestOpenFile(int fd, const std::string& path, std::string& line, uint64_t regular_size,
                          DirectReads* reading = nullptr);
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};
  // Digests the rest of the file with a reading thread; false on an error,
  // nothing when no thread or ring could be had (nothing was read then).
  std::optional<bool> DigestOverlapped(int fd);
  // Digests the bytes [offset, size) of a regular file where the system
  // keeps them (mapped, a window at a time). Returns where reading is to go
  // on: at `size` once all are in; before it where a window is not all in
  // memory or could not be mapped, or where its bytes gave out (the file
  // shortened meanwhile, a device error), the digest then standing at the
  // window's start.
  uint64_t DigestMapped(int fd, uint64_t offset, uint64_t size);
  // Digests the bytes [offset, size) of a regular file read from the device
  // past the cache, where the system offers that. Returns where reading is
  // to go on, as DigestMapped does; nothing when the descriptor cannot be
  // read any more.
  std::optional<uint64_t> DigestDirect(int fd, uint64_t offset, uint64_t size);
  // Digests what `reading` hands out, from `offset` on, then stops it; the
  // same results.
  std::optional<uint64_t> DigestFrom(DirectReads& reading, uint64_t offset);
  // Frees the file's reader, its reading stopped; false where its
  // descriptor could not be put back.
  bool FreeReader(AheadFile& file);
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  const HashName& hash_;
  DigestState state_;
  std::optional<DigestState> window_start_;  // DigestMapped's, made on first use
  Disk& disk_;
  CpuBudget* budget_;
  const std::atomic<bool>* cancel_;
  std::unique_ptr<char[]> buffer_;
  std::vector<std::unique_ptr<DirectReads>> direct_;  // DigestDirect's, made on first use
  bool direct_tried_ = false;
  // ReadAhead's, made on first use, and which of them are reading a file.
  std::vector<std::unique_ptr<DirectReads>> ahead_readers_;
  std::vector<bool> ahead_busy_;
  bool ahead_tried_ = false;
  std::string line_;  // FileHash's result line
};

}  // namespace hashsum
