// SPDX-License-Identifier: Apache-2.0
// The digest of a list of files, printed in list order.
#pragma once

#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "platform/disk.h"
#include "platform/output.h"

namespace hashsum {

// Prints the result line of every path that gives one, strictly in the order
// of `paths`, each line as soon as every line before it is out.
//
// With one processor the files are digested one after another. With more,
// `cpus` threads digest regular files ahead of their turn while this thread
// writes the lines in order (lines ready together share one write) and
// digests, in their turn, the files that must not be opened early: named
// pipes, devices, anything that is not a regular file, and files the system
// could not open ahead. How far the threads may run ahead is bounded, so
// memory does not grow with the number of files.
//
// Returns 0, or the errno of a failure of the process itself (descriptors or
// memory exhausted while opening a file in its turn, memory while digesting
// ahead): the lines before that file are out, no later line is written, and
// the caller is to end the run.
int DigestFiles(const HashName& hash, const std::vector<std::string>& paths, Disk& disk,
                LineSink& out, int cpus);

}  // namespace hashsum
