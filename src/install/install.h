// SPDX-License-Identifier: Apache-2.0
// The -install option: one hard link to the running executable per algorithm
// name, so that each name becomes a command of its own.
#pragma once

#include <functional>
#include <string>

#include "platform/disk.h"
#include "platform/output.h"
#include "platform/process.h"

namespace hashsum {

// Makes hard links (not symbolic links, whatever the name says) to the
// running executable `exec_path`: one in `dir` named after every algorithm
// of HashNames, in table order, and reports each on `out`, made or not.
// `dir` is made absolute against `working_directory()` when relative, then
// cleaned. Returns without a word when `exec_path` failed, when the working
// directory is needed and unknown, or when `dir` is not a directory.
// Existing files are never replaced: such a name reports failure.
void InstallShortcut(const std::string& dir, Disk& disk, LineSink& out, const PathResult& exec_path,
                     const std::function<PathResult()>& working_directory);

}  // namespace hashsum
