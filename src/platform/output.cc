// SPDX-License-Identifier: Apache-2.0
#include "platform/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/process.h"

namespace hashsum {

int WaitUntilReady(int fd, short events) {
  pollfd wait{.fd = fd, .events = events, .revents = 0};
  while (::poll(&wait, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // A full pipe is waited on, as it would be otherwise, not taken for a
      // failure.
      if (const int err = WaitUntilReady(fd, POLLOUT)) return err;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

// Writes "hashsum: <what><strerror(err)>\n" in one write and ends the
// process with status 1, without allocating.
[[noreturn]] void ExitWithCause(std::string_view what, int err) {
  char line[512];
  size_t n = 0;
  for (std::string_view part : {std::string_view("hashsum: "), what, ErrorText(err)}) {
    part = part.substr(0, sizeof line - 1 - n);
    std::memcpy(line + n, part.data(), part.size());
    n += part.size();
  }
  line[n++] = '\n';
  WriteError(std::string_view(line, n));
  ::_exit(1);
}

class StdoutSink final : public LineSink {
 public:
  void Put(std::string_view line) override {
    const int err = WriteAll(STDOUT_FILENO, line);
    if (err == 0) return;
    if (err == EPIPE) {
      // SIGPIPE was blocked by whoever started us: end as the signal would.
      DefaultBrokenPipe();
      ::raise(SIGPIPE);
    }
    ExitWithCause("write error: ", err);
  }
};

class StderrSink final : public LineSink {
 public:
  void Put(std::string_view line) override { WriteError(line); }
};

}  // namespace

std::string_view ErrorText(int err) { return std::strerror(err); }

LineSink& StandardError() {
  static StderrSink sink;
  return sink;
}

LineSink& StandardOutput() {
  static StdoutSink sink;
  return sink;
}

void WriteError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

bool IsProcessFailure(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

void ExitOnProcessFailure(int err) { ExitWithCause("", err); }

}  // namespace hashsum
