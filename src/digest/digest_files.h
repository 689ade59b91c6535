// SPDX-License-Identifier: Apache-2.0
// The digest of a list of files, printed in list order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "digest/file_failure.h"
#include "digest/path_source.h"
#include "platform/disk.h"
#include "platform/output.h"

namespace hashsum {

// Files each thread keeps open ahead of the one it digests, so that the
// system reads them meanwhile.
inline constexpr size_t kFilesOpenAhead = 4;

// Threads that digest beyond the processors: while one waits for the
// device (a file not in memory), another digests. 1,024 files of 1 MiB not
// in memory, two processors: 0.89x the time with two more (160 of 8 MiB:
// 0.87x); in memory, within 1-3% either way, on 2 and 15 processors.
inline constexpr int kWaitingThreads = 2;

// Files one thread holds open at most: those it opens ahead, or one per
// lane where the algorithm has lanes here.
size_t FilesOpenPerThread(const HashName& hash);

// Prints the result line of every path that gives one, strictly in the order
// of `paths`, each line as soon as every line before it is out. `kinds`
// tells what each path is as far as its listing did (FileList::kinds), or is
// empty: a directory is then not opened, a regular file opened without a
// status query first.
//
// With one processor the files are digested one after another, until the
// run has waited for the device (its wall time running past its processor
// time); the rest then as with more. With more, `cpus` + kWaitingThreads
// threads digest regular files ahead of their turn while this thread
// writes the lines in order (lines ready together share one write, whole
// lines up to kWholeWrite bytes) and
// digests, in their turn, the files that must not or could not be opened
// early: named pipes, devices, anything that is not a regular file, files
// whose open or read ahead would wait (a lease held by another process) or
// failed, and files met when the process was short of descriptors or memory. How far the threads
// may run ahead is bounded, so memory does not grow with the number of
// files. A thread that cannot start only leaves the work to the others.
//
// Running out of descriptors in a file's turn while the threads may hold
// some stops the reading ahead, and the file is tried again once they are
// closed.
//
// A file that opened but gave no true digest (a read failed part-way, its
// bytes did not hold still) gets one message on `err`, in its turn, after
// the lines before it; the run goes on.
//
// Returns the errno of a failure of the process itself (the digest library
// not starting; descriptors or memory exhausted in a file's turn), or 0:
// the lines before that file are out, no later line is written, and the
// caller is to end the run. The lines written are always a prefix of those
// of a complete run. And whether a file failed.
//
// `source` gives the paths, each digested as it comes: a stream's first
// files are digested while it lists its later folders. With more than one
// processor, a thread of the run takes the paths from the source, telling
// the others of them in runs, and of all it holds before the source lists
// (NextLists). A source that fails (Error()) ends the run as a failure of
// the process does, after the lines of the paths it gave.
//
// Where this processor has lanes for the algorithm (LaneKernelFor), several
// files are digested together in them, each by the same rules; `use` turns
// them off, for comparison.
enum class LaneUse { kWhereTheyRun, kNone };
DigestOutcome DigestFiles(const HashName& hash, PathSource& source, Disk& disk, LineSink& out,
                          LineSink& err, int cpus, LaneUse use = LaneUse::kWhereTheyRun);
// The same for a list made whole beforehand.
DigestOutcome DigestFiles(const HashName& hash, const std::vector<std::string>& paths,
                          std::span<const FileKind> kinds, Disk& disk, LineSink& out, LineSink& err,
                          int cpus, LaneUse use = LaneUse::kWhereTheyRun);

}  // namespace hashsum
