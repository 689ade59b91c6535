// SPDX-License-Identifier: Apache-2.0
// The digest of standard input, stripped of surrounding white space, printed
// as bare hex.
#pragma once

#include "digest/catalogue.h"
#include "digest/file_failure.h"
#include "platform/disk.h"
#include "platform/output.h"
#include "read/read_ahead.h"

namespace hashsum {

// Reads `fd` to its end and prints the trimmed digest as one line; a
// directory (told by its status) prints nothing. A read error prints no
// line, as the digest of part of the input would pass for the digest of all
// of it: its message goes to `err`, and the outcome says it failed.
// `reading` changes the speed only, never the result. The outcome's error is
// 0, or ENOMEM when the digest library gave no digest (with an algorithm it
// knows, that is memory run out): a failure of the process, which the
// caller is to end the run on, as for a file operand.
DigestOutcome DigestStandardInput(const HashName& hash, Disk& disk, int fd, LineSink& out,
                                  LineSink& err, Reading reading = Reading::kInline);

}  // namespace hashsum
