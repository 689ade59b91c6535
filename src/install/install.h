// The -install option: one hard link to the running executable per algorithm
// name, so that each name becomes a command of its own.
#pragma once

#include <functional>
#include <string>

#include "platform/disk.h"
#include "platform/output.h"
#include "platform/process.h"

namespace hashsum {

// Links every name of HashNames, in table order, into `dir` (made absolute
// against `working_directory()` when relative, then cleaned), and reports
// each link on `out`. Returns without a word when `exec_path` failed, when
// the working directory is needed and unknown, or when `dir` is not a
// directory. Existing files are never replaced: such a name reports failure.
void InstallShortcut(const std::string& dir, Disk& disk, LineSink& out, const PathResult& exec_path,
                     const std::function<PathResult()>& working_directory);

}  // namespace hashsum
