// SPDX-License-Identifier: Apache-2.0
// What a run does, once the command line is parsed.
#pragma once

#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "main/options.h"
#include "main/services.h"
#include "platform/disk.h"
#include "platform/output.h"

namespace hashsum {

// In order of precedence: the banner, the link installation, or a digest run
// with the algorithm named by the command name or else the first operand.
// A run with no algorithm found does nothing at all. The files, streams and
// system queries of the run all come from `services`; only a failure of the
// process itself still ends it directly (ExitOnProcessFailure). Returns the
// exit status: 1 when an input that opened gave no true digest (its message
// is on `services.err`), else 0.
int RunMain(CommandLine line, const Services& services);

// The most processors on which the operands' paths come as a stream, each
// folder listed as the run reaches it; on more, the whole list comes first.
inline constexpr int kStreamedUpTo = 4;

// Digests the files the operands name, in sorted order, one line each to
// `out`, on up to `cpus` processors, a message to `err` for each file that
// opened and gave no true digest; returns false when there was one. Running
// out of descriptors or memory while expanding or opening ends the run at
// once (ExitOnProcessFailure): lines already put stay.
bool DigestOperands(const HashName& hash, const std::vector<std::string>& operands, Disk& disk,
                    LineSink& out, LineSink& err, int cpus);

}  // namespace hashsum
