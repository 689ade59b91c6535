// SPDX-License-Identifier: Apache-2.0
// Writing whole lines to the standard streams.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace hashsum {

// Writes all of `bytes`, continuing after EINTR and partial writes, and
// waiting where a descriptor left non-blocking is full.
// Returns 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), for a standard
// stream that whoever handed it over left non-blocking; repeated after
// EINTR. Returns 0 or the errno of the failed wait.
int WaitUntilReady(int fd, short events);

// The most bytes that one write hands to a pipe in one piece, whatever
// other processes write to it at the same time (PIPE_BUF; POSIX's least
// where the system leaves it to each file).
#ifdef PIPE_BUF
inline constexpr size_t kWholeWrite = PIPE_BUF;
#else
inline constexpr size_t kWholeWrite = _POSIX_PIPE_BUF;
#endif

// Where result lines go, so that tests can capture them.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // `line` is one line or more, each ending in "\n", written with one write.
  virtual void Put(std::string_view line) = 0;
};

// Standard output. A broken pipe ends the process through SIGPIPE; any other
// failed write ends the run at once with status 1 and one line on standard
// error, so that lost output is never reported as success.
LineSink& StandardOutput();

// Standard error; failures are ignored (there is nowhere left to report them).
void WriteError(std::string_view text);
// The same as a sink, for the messages of a run.
LineSink& StandardError();

// The system's wording of the errno `err`, for messages; the wording differs
// between systems, so nothing is to depend on it but a person.
std::string_view ErrorText(int err);

// True for the errors that tell of the process, not of the file at hand:
// no descriptor left (EMFILE, ENFILE) or no memory (ENOMEM).
bool IsProcessFailure(int err);

// Ends the run at once with status 1 and "hashsum: <cause>" on standard
// error, for a failure of the process itself; lines already written stay.
// Allocates nothing, so it also serves when memory has run out.
[[noreturn]] void ExitOnProcessFailure(int err);

}  // namespace hashsum
