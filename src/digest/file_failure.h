// SPDX-License-Identifier: Apache-2.0
// An input that opened but gave no true digest: told on standard error, and
// the run's exit status 1, so that a result is never lost without a word.
#pragma once

#include <string>
#include <string_view>

namespace hashsum {

// Why an input that opened gives no line.
struct FileFailure {
  int read_error = 0;    // the errno of a read that failed part-way
  bool changed = false;  // it held still through none of its readings
  bool Any() const { return read_error != 0 || changed; }
};

// "hashsum: <name>: <cause>\n", the name's control characters escaped so that
// the message is one line.
std::string FailureMessage(std::string_view name, const FileFailure& failure);

// The name standard input goes by in a message: "-" would be a file's.
inline constexpr std::string_view kStandardInputName = "standard input";

// What a digest run came to: 0 or the errno of a failure of the process
// (descriptors or memory run out), on which the run ended; and whether an
// input gave no true digest (its message is out). Either ends the process
// with status 1.
struct DigestOutcome {
  int error = 0;
  bool failed = false;
};

}  // namespace hashsum
