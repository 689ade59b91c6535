// SPDX-License-Identifier: Apache-2.0
#include "platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/system.h"

namespace hashsum {

PathResult WorkingDirectory() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat dot, named;
    if (::stat(".", &dot) != 0) return {};
    // A name through a symbolic link is kept: with PWD=/alias linking to /real the result is
    // /alias, where getcwd would give /real.
    if (::stat(pwd, &named) == 0 && named.st_dev == dot.st_dev && named.st_ino == dot.st_ino) {
      return {pwd, true};
    }
  }
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return {buf.data(), true};
    if (errno != ERANGE) return {};
    // ERANGE means the path did not fit: 4096 bytes are tried, then 8192, and so on.
    buf.resize(buf.size() * 2);
  }
}

double ProcessorSeconds() {
  timespec now;
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long VoluntaryWaits() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<long>(usage.ru_nvcsw);
}

PathResult AbsoluteExecutablePath(std::string_view recorded,
                                  const std::function<PathResult()>& working_directory) {
  if (recorded.empty()) return {"", true};
  if (recorded.front() == '/') return {std::string(recorded), true};
  // Asked for only when the name is relative, so an unknown working directory cannot fail an
  // absolute one.
  const PathResult cwd = working_directory();
  if (!cwd.ok) return {std::string(recorded), false};
  std::string_view rest = recorded;
  // Under /w, "./md5sum" gives /w/md5sum, while a bare "./" stays whole and gives /w/./ instead.
  if (rest.size() > 2 && rest.substr(0, 2) == "./") rest.remove_prefix(2);
  std::string path = cwd.path;
  path.push_back('/');
  path.append(rest);
  return {path, true};
}

PathResult ExecutablePath(std::string_view argv0) {
  return AbsoluteExecutablePath(RecordedExecName(argv0), WorkingDirectory);
}

void PrepareProcess() {
  // Upwards, so that the numbers below fd are already taken when it is opened: with 0 and 2
  // closed, 0 is filled first and the next open gives 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
  DefaultBrokenPipe();
}

void DefaultBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  // The default action alone is not enough: while blocked, the signal stays pending and the write
  // returns EPIPE.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

}  // namespace hashsum
