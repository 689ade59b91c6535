// SPDX-License-Identifier: Apache-2.0
// Whether a byte lost under a mapping reaches the program here as a bus error
// it can handle. Real systems deliver it; a user-mode emulator (qemu running
// another processor's build) may end the program instead, which is the
// emulator's lack, not the program's.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/disk.h"
#include "platform/mapped_bytes.h"
#include "temp_dir.h"

namespace hashsum::test {

// Tried in a child process, which may die of it.
inline bool BusErrorsReachTheProgram() {
  if (!CanUseMapped()) return false;
  const TempDir dir;
  const std::string path = dir / "probe";
  WriteFile(path, std::string(4 * 65536, 'p'));
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    std::string warm(4 * 65536, '\0');  // in memory: mapped, not read
    if (fd < 0 || pread(fd, warm.data(), warm.size(), 0) != static_cast<ssize_t>(warm.size())) {
      _exit(2);
    }
    const char* bytes = SystemDisk().Map(fd, 0, 4 * 65536);
    if (bytes == nullptr || ftruncate(fd, 0) != 0) _exit(2);
    const UseBytes touch = [](void*, const char* piece, size_t) {
      const volatile char first = piece[0];
      (void)first;
    };
    _exit(UseMapped(bytes, 4 * 65536, touch, nullptr) ? 3 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace hashsum::test
