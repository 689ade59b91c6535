// SPDX-License-Identifier: Apache-2.0
// Reading a descriptor to its end in chunks, optionally on a thread of its
// own so that waiting for the next bytes overlaps with using the last ones.
#pragma once

#include <functional>
#include <string_view>

#include "platform/disk.h"

namespace hashsum {

enum class Reading {
  kInline,     // read and consume in turn on the calling thread
  kReadAhead,  // a reader thread fills a small ring of buffers meanwhile
};

// Reads `fd` through `disk` until the end of the data, handing every byte to
// `consume` exactly once and in order, on the calling thread, in chunks of
// any size. Returns 0 at the end of the data, or the errno of a failed
// read; `consume` has then seen some of the data, never anything after the
// error. With kReadAhead, reading starts
// inline and moves to a reader thread, for the rest of the data, after the
// first chunk at which `ahead_pays()` holds once a read has brought a full
// pipe (Disk::PipeBytes): a consumer that does next to nothing with its
// bytes keeps up with the pipe alone, and a second thread would only add
// hand-overs; a tiny input, or a writer slower than the consumer, has
// nothing to read ahead. The pipe is widened at that read (Disk::WidenPipe). If no thread can be
// started the reading stays inline. `disk` is only used from one thread at a time. `fd` is taken
// for one handed over by another program (standard input): read with Disk::ReadWaiting, so a
// descriptor left non-blocking waits for its data. Memory running out in `consume` (std::bad_alloc)
// while a reader thread runs ends the process at once (ExitOnProcessFailure), without waiting for
// more input.
int ReadToEnd(
    Disk& disk, int fd, Reading reading, const std::function<void(std::string_view)>& consume,
    const std::function<bool()>& ahead_pays = [] { return true; });

// The reading that pays on `cpus` usable processors: ahead with more than
// one, inline otherwise (a second thread would only take turns).
Reading ReadingFor(int cpus);

}  // namespace hashsum
