// SPDX-License-Identifier: Apache-2.0
// The digest of files, one result line each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "digest/cpu_budget.h"
#include "digest/digest_state.h"
#include "digest/file_failure.h"
#include "platform/disk.h"
#include "platform/output.h"
#include "read/byte_source.h"
#include "read/cache_reads.h"
#include "read/read_buffer.h"

namespace hashsum {

// What became of a file.
enum class AheadResult {
  kLine,     // the result line is ready
  kNoLine,   // the file gives no line (missing, a directory, a read error...)
  kInTurn,   // (ahead of its turn only) not a regular file, an open or read
             // that would wait or failed, or a want of descriptors or memory
             // (the library's included): digest it in its turn
  kChanged,  // its bytes did not hold still: no line, and a message
};

// A file opened ahead of its turn and not yet digested.
struct AheadFile {
  // The status query's, if one was made; once the file is open, the open
  // file's.
  PathStatus status;
  int fd = -1;  // open while not negative
  // What became of a file left closed.
  AheadResult result = AheadResult::kInTurn;
};

// A file digested in its turn: a line or none; the errno of a want of
// descriptors or memory (IsProcessFailure; the digest library failing is
// ENOMEM), which is no property of the file: the caller is to end the run
// on it, or to try again once it holds fewer descriptors; and why a file
// that opened gave no line, for the caller to tell.
struct InTurnResult {
  bool line = false;
  int error = 0;
  FileFailure failure;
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
  // directory, and says so. A file that cannot be opened and a directory
  // give no line, and no failure. A file whose reading fails part-way, and a
  // regular file that did not hold still through any of its readings
  // (kReadsOfAChangingFile), give no line and a failure. The open waits as long as it has to (a
  // named pipe waits for its writer).
  InTurnResult DigestInTurn(const std::string& path, std::string& line);

  // The same for a file whose turn has not come: only a regular file is
  // opened, without waiting, and only if it is still the file its listing
  // (`kind`) or else a status query showed; a directory the listing showed
  // gives no line, unopened; anything else, an open or read that fails or
  // would wait, and a process short of a resource, leave the file to its
  // turn. In two steps, so that the caller learns the size before the
  // reading starts, and may open the next files while it digests this one:
  // the system is told that an open file's first bytes will be read soon,
  // and the device reads them meanwhile.
  // `hint`: the system is asked to start reading a small file's bytes (a
  // file opened ahead of its turn, read while others are digested).
  AheadFile OpenAhead(const std::string& path, FileKind kind = FileKind::kUnknown,
                      bool hint = true);
  // Digests a file that OpenAhead gave, and closes it; or only closes it,
  // leaving it for its turn (the run has stopped reading ahead).
  // Its digest goes to `digest` (kLine): its line is made in its turn.
  AheadResult DigestAhead(AheadFile& file, DigestBytes& digest);
  void LeaveForItsTurn(AheadFile& file);
  // `call` is made between the blocks of every reading from here on, on this
  // thread, so that a caller can pass on what it holds while a long read
  // goes on.
  void BetweenBlocks(std::function<void()> call) { between_ = std::move(call); }

  // Digests the file at `path` in its turn (DigestInTurn) and writes its
  // result line, if it gives one, to `out`; returns what DigestInTurn does,
  // but the line.
  InTurnResult FileHash(const std::string& path, LineSink& out);

  // What the status of the open file `fd`, on `device`, tells of it:
  // asked once per device in a row.
  const StatusFacts& FactsOfDevice(int fd, uint64_t device);

  // Reads of this size reach most of the in-memory digest rate (bench/).
  static constexpr size_t kBufferSize = 128 * 1024;
  // Readings of a regular file, at most. Its status is taken before and
  // after each: only a reading it held still through (HeldStill, and no
  // change its time stamps could hide) gives the line. Otherwise the file
  // is read again from its start; one that moved during every reading gives
  // none, and a failure.
  static constexpr int kReadsOfAChangingFile = 3;

 private:
  // What the readings of an open file came to. kChanged: it held still
  // through none of them. Its bytes may then be none it ever held: Linux
  // lets a read race a cut, which zeroes the cut-off part of a large cached
  // page while the read copies it out, and a read racing a rewrite takes
  // some pieces old and some new.
  struct Digested {
    enum Kind { kLine, kReadError, kNoMemory, kChanged } kind = kLine;
    int error = 0;  // kReadError's errno
  };
  // What reading a stretch of a file came to: where its bytes end, whether
  // there is more to read from there, and whether the file cannot be read
  // on (and the errno).
  struct Stretch {
    uint64_t to = 0;
    bool more = false;
    bool failed = false;
    int error = 0;
  };
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};  // of what is no regular file

  // Reads the open file until a reading is true (kReadsOfAChangingFile):
  // kLine, the digest state holding that reading's message, to finish;
  // kNoMemory when the digest library failed. `before` is the open file's
  // status, taken before any of it was read.
  Digested DigestReadings(int fd, PathStatus before);
  // Appends "hex  path\n", the digest state's; kNoMemory when the digest
  // library or an allocation failed (`line` is then untouched).
  Digested AppendLine(const std::string& path, std::string& line);
  // One reading from the descriptor's offset, which is the file's start,
  // into the digest state, to the size `before` gives where that bounds it
  // (SizeBounds): the first reading the way read_plan.h says, a later one
  // through the cache.
  Stretch ReadOnce(int fd, const PathStatus& before, bool bounded, bool first);
  // Digests every span `source` hands out, the first at `at`; `bound` is
  // where the reading ends (the sources themselves stop there).
  Stretch Digest(ByteSource& source, uint64_t at, uint64_t bound);
  // The bytes past the first MiB, read the way ChooseRest says; `size` is
  // that of a regular file, or kUnknownSize.
  Stretch DigestRest(int fd, uint64_t at, uint64_t size, uint64_t bound);
  Stretch DigestOnThread(int fd, uint64_t at, uint64_t bound);
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  DigestState state_;
  Disk& disk_;
  CpuBudget* budget_;
  const std::atomic<bool>* cancel_;
  ReadBuffer buffer_;
  uint64_t facts_device_ = 0;
  bool facts_known_ = false;
  StatusFacts facts_;
  std::string line_;  // FileHash's result line
  std::function<void()> between_;
};

}  // namespace hashsum
