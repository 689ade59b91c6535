// What a run does, once the command line is parsed.
#pragma once

#include "main/options.h"

namespace hashsum {

// In order of precedence: the banner, the link installation, or a digest run
// with the algorithm named by the command name or else the first operand.
// A run with no algorithm found does nothing at all.
void RunMain(CommandLine line);

}  // namespace hashsum
