// SPDX-License-Identifier: Apache-2.0
// Runs the built executable as a child process for end-to-end tests, with
// full control over the path it is started under, argv, standard streams,
// working directory, environment and the broken-pipe disposition.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

// POSIX leaves its declaration to the program (glibc declares it only for
// _GNU_SOURCE, macOS not at all).
extern "C" char** environ;

namespace hashsum::test {

// A pipe whose two ends are closed on exec (POSIX has no pipe2 everywhere).
inline bool PipeCloseOnExec(int fds[2]) {
  if (pipe(fds) != 0) return false;
  return fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

// Whether the system has `path` for writing (a device only some systems
// have, such as /dev/full, which Linux has and FreeBSD, macOS and illumos
// have not).
inline bool CanWrite(const char* path) { return access(path, W_OK) == 0; }

struct RunSpec {
  std::string exe;                // the path handed to execve
  std::vector<std::string> argv;  // the whole vector, argv[0] included; may be empty
  std::string input;              // written to standard input, which is then closed
  bool close_stdin = false;       // start with descriptor 0 closed
  bool close_stdout = false;
  bool close_stderr = false;
  bool ignore_sigpipe = false;      // start with SIGPIPE ignored
  int stdin_fd = -1;                // when set, standard input is this descriptor, not `input`
  std::string stdout_path;          // when set, standard output is this file (opened for writing)
  bool stdout_reader_gone = false;  // standard output is a pipe whose reader has gone
  bool stdout_nonblocking = false;  // the pipe's write end non-blocking, as a parent may leave it
  int stdout_read_delay_ms = 0;     // the pipe is read only this long after the start
  std::string cwd;                  // empty: the test's own
  std::optional<std::vector<std::string>> env;  // unset: the test's own
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
};

inline std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The executable under test.
inline std::string BinaryPath() { return HASHSUM_BINARY; }

// Copies the executable to `path`, its mode with it. 0, or the errno of the
// failure (EEXIST when `path` is taken).
inline int CopyExecutable(const std::string& path) {
  std::error_code error;
  std::filesystem::copy_file(BinaryPath(), path, error);
  return error.value();
}

// Puts the executable at `path`: a hard link to it or, where `path` is on
// another file system (a temporary folder held in memory) or one without
// hard links, a copy, which selects by its name as a link does. 0, or the
// errno of the failure (EEXIST when `path` is taken).
inline int PlaceExecutable(const std::string& path) {
  if (link(BinaryPath().c_str(), path.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  return CopyExecutable(path);
}

#ifdef HASHSUM_TEST_EMULATOR
// A cross build whose programs the kernel does not run: the tests run under
// qemu's user mode (HASHSUM_TEST_EMULATOR is its path), whose execve hands
// any program to the kernel as it is. A program of the target is started
// through the emulator instead, which runs the path it is given (that path
// is then the program's AT_EXECFN, as the kernel would make it) under the
// argv[0] given with -0; qemu cannot give an empty argument vector.

// Whether `exe` (relative to `cwd` when not empty) is an ELF program for the
// same processor as the executable under test: its class, byte order and
// machine. Links and copies of it are; the host's shell and tools are not.
inline bool OfTheTarget(const std::string& exe, const std::string& cwd) {
  const auto header = [](const std::string& path) {
    std::string bytes(20, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), 20);
    return bytes.substr(0, 7) + bytes.substr(18, 2);
  };
  const std::string path = exe[0] == '/' || cwd.empty() ? exe : cwd + "/" + exe;
  const std::string own = header(BinaryPath());
  return own.compare(0, 4,
                     "\x7f"
                     "ELF") == 0 &&
         header(path) == own;
}

inline std::vector<std::string> ThroughEmulator(const std::string& exe,
                                                const std::vector<std::string>& argv) {
  std::vector<std::string> words = {HASHSUM_TEST_EMULATOR, "-0", argv.empty() ? "" : argv[0], exe};
  if (!argv.empty()) words.insert(words.end(), argv.begin() + 1, argv.end());
  return words;
}
#endif

// The argument vector of `starter` (a shell's exec "$@", taskset, strace:
// a program that runs the words after its own), followed by the words that
// start `exe` with `args`, argv[0] being `exe`. Under emulation those start
// the emulator.
inline std::vector<std::string> StartedBy(std::vector<std::string> starter, const std::string& exe,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
#ifdef HASHSUM_TEST_EMULATOR
  if (OfTheTarget(exe, "")) words = ThroughEmulator(exe, words);
#endif
  starter.insert(starter.end(), words.begin(), words.end());
  return starter;
}

inline RunResult Run(RunSpec cmd) {
#ifdef HASHSUM_TEST_EMULATOR
  if (OfTheTarget(cmd.exe, cmd.cwd)) {
    cmd.argv = ThroughEmulator(cmd.exe, cmd.argv);
    cmd.exe = HASHSUM_TEST_EMULATOR;
  }
#endif
  int in[2], out[2], err[2];
  if (!PipeCloseOnExec(in) || !PipeCloseOnExec(out) || !PipeCloseOnExec(err)) {
    std::abort();
  }
  if (cmd.stdout_nonblocking) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  std::vector<char*> argv = CStrings(cmd.argv);
  std::vector<std::string> env_copy;
  if (cmd.env) env_copy = *cmd.env;
  std::vector<char*> envp = CStrings(env_copy);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(cmd.stdin_fd >= 0 ? cmd.stdin_fd : in[0], 0);
    if (!cmd.stdout_path.empty()) {
      // Only the copy on 1 is to reach the program.
      const int fd = open(cmd.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) _exit(125);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    if (cmd.stdout_reader_gone) close(out[0]);
    dup2(err[1], 2);
    if (cmd.close_stdin) close(0);
    if (cmd.close_stdout) close(1);
    if (cmd.close_stderr) close(2);
    signal(SIGPIPE, cmd.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (!cmd.cwd.empty() && chdir(cmd.cwd.c_str()) != 0) _exit(126);
    execve(cmd.exe.c_str(), argv.data(), cmd.env ? envp.data() : environ);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  // The child cannot write before it has read all its input, so closing the
  // reader here, before any input is sent, is never too late.
  bool out_open = true, err_open = true;
  if (cmd.stdout_reader_gone) {
    close(out[0]);
    out_open = false;
  }
  size_t written = 0;
  int in_fd = in[1];
  if (cmd.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // Writing to a child that stopped reading must not kill the test.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  char buf[65536];
  if (cmd.stdout_read_delay_ms > 0)
    usleep(static_cast<useconds_t>(cmd.stdout_read_delay_ms) * 1000);
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int i, int fd, std::string& into, bool& open) {
      if (i < 0 || fds[i].revents == 0) return;
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0)
        into.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        open = false;
    };
    drain(out_i, out[0], result.out, out_open);
    drain(err_i, err[0], result.err, err_open);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      const ssize_t w = write(in_fd, cmd.input.data() + written, cmd.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == cmd.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (!cmd.stdout_reader_gone) close(out[0]);
  close(err[0]);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace hashsum::test
