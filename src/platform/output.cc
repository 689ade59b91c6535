#include "platform/output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace hashsum {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

class StdoutSink final : public LineSink {
 public:
  void Put(std::string_view line) override {
    const int err = WriteAll(STDOUT_FILENO, line);
    if (err == 0) return;
    if (err == EPIPE) {
      // SIGPIPE was blocked by whoever started us: end as the signal would.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(SIGPIPE);
    }
    WriteError(std::string("hashsum: write error: ") + std::strerror(err) + "\n");
    ::_exit(1);
  }
};

}  // namespace

LineSink& StandardOutput() {
  static StdoutSink sink;
  return sink;
}

void WriteError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace hashsum
