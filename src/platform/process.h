// SPDX-License-Identifier: Apache-2.0
// Facts about the running process: where it was started from and the
// working directory, and the start-up state of its standard streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hashsum {

struct PathResult {
  std::string path;
  bool ok = false;
};

// The working directory: PWD when it is absolute and names the same file as
// "." (device and inode), unchanged; otherwise the system's query. An
// absolute PWD with "." unqueryable fails without asking the system.
PathResult WorkingDirectory();

// The path the process was started under, as the system recorded it,
// made absolute against the working directory when relative. `argv0` stands
// in only on a system that records nothing (see platform/system.h).
PathResult ExecutablePath(std::string_view argv0);

// The rule behind ExecutablePath, apart from the system: `recorded` empty
// gives an empty path without failure; a relative name loses one leading
// "./" (when longer than two bytes) and is joined to `working_directory()`,
// or returned as recorded with a failure when that is unknown.
PathResult AbsoluteExecutablePath(std::string_view recorded,
                                  const std::function<PathResult()>& working_directory);

// The processor time the process has used, its threads' together, in
// seconds; 0 where the system cannot tell.
double ProcessorSeconds();

// How often the process has given up its processor to wait (for the
// device, a pipe, a lock): its voluntary context switches, which a
// processor taken by another process does not count; 0 where the system
// cannot tell.
long VoluntaryWaits();

// Opens standard input, output and error on the null device when closed, and
// restores the broken-pipe signal (DefaultBrokenPipe).
void PrepareProcess();

// Gives the broken-pipe signal its default action and unblocks it, whatever
// the starter set, so that writing to a pipe without a reader ends the
// process.
void DefaultBrokenPipe();

}  // namespace hashsum
