// SPDX-License-Identifier: Apache-2.0
#include "read/read_ahead.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "platform/output.h"
#include "read/block_reader.h"
#include "read/read_buffer.h"

namespace hashsum {

namespace {

// Sizes chosen by measurement (doc/benchmarks.md, "Standard input"): a
// block takes many reads of a pipe to fill, and a hand-over between the
// threads is rare next to the reads themselves.
constexpr size_t kInlineChunk = 1024 * 1024;
constexpr size_t kBlockSize = 1024 * 1024;
constexpr size_t kBlocks = 4;

// A pipe is widened to hold this much once a read shows that its writer has
// more to give than the pipe holds (on Linux 64 KiB): otherwise the writer
// and the reader wake each other for every pipeful, and on another
// processor each wake-up costs an interrupt. 1 GiB through `cat |`, 2
// processors: 0.79-1.08 s of spaces with 64 KiB, 0.27 s with 1 MiB; random
// bytes read ahead on 6 processors, 0.94-1.08 s and 0.57-0.59 s. The same read is what shows that
// a thread reading ahead has work to do: a tiny input asks for neither.
constexpr size_t kWidePipe = 1024 * 1024;

// How reading on the calling thread ended: at the end of the data, on an
// error (its errno), or after a chunk at which reading ahead pays (the pipe
// is then widened).
struct InlineEnd {
  bool ahead_pays = false;
  int error = 0;
};

// Reads on the calling thread until the end of the data, an error, or a
// chunk, once a read has filled a pipe, after which `ahead_pays()` holds.
InlineEnd ReadInline(Disk& disk, int fd, const std::function<void(std::string_view)>& consume,
                     const std::function<bool()>& ahead_pays) {
  // Not zeroed: a tiny input touches one page of it, not all of them.
  const ReadBuffer buffer = NewReadBuffer(kInlineChunk);
  const size_t full = disk.PipeBytes(fd);
  for (bool widened = false;;) {
    const long n = disk.ReadWaiting(fd, buffer.get(), kInlineChunk);
    if (n < 0) return {.error = errno};
    if (n == 0) return {};
    if (!widened && static_cast<size_t>(n) >= full) {
      disk.WidenPipe(fd, kWidePipe);
      widened = true;
    }
    consume(std::string_view(buffer.get(), static_cast<size_t>(n)));
    if (widened && ahead_pays && ahead_pays()) return {.ahead_pays = true};
  }
}

}  // namespace

int ReadToEnd(Disk& disk, int fd, Reading reading,
              const std::function<void(std::string_view)>& consume,
              const std::function<bool()>& ahead_pays) {
  const InlineEnd end =
      ReadInline(disk, fd, consume, reading == Reading::kReadAhead ? ahead_pays : nullptr);
  if (!end.ahead_pays) return end.error;
  std::optional<BlockReader> reader;
  try {
    reader.emplace(disk, fd, kBlockSize, kBlocks, /*waits_for_data=*/true);
  } catch (const std::system_error&) {
    return ReadInline(disk, fd, consume, nullptr).error;
  } catch (const std::bad_alloc&) {
    // No blocks: read on here, in the inline buffer.
    return ReadInline(disk, fd, consume, nullptr).error;
  }
  bool failed = false;
  for (;;) {
    const std::string_view chunk = reader->Next(&failed);
    if (chunk.empty()) return failed ? reader->Error() : 0;
    try {
      consume(chunk);
    } catch (const std::bad_alloc&) {
      // Ended here, with the reader still running: unwinding would wait for
      // it, and it may be waiting for a writer that is in no hurry.
      ExitOnProcessFailure(ENOMEM);
    }
  }
}

Reading ReadingFor(int cpus) { return cpus > 1 ? Reading::kReadAhead : Reading::kInline; }

}  // namespace hashsum
