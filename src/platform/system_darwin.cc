// SPDX-License-Identifier: Apache-2.0
// macOS: _NSGetExecutablePath(3) (dyld), fstatfs(2); no affinity to query, so the
// processors online.
#include <mach-o/dyld.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/command_search.h"
#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view) {
  // The path the executable was started under, symbolic links unresolved;
  // a buffer too small is answered with the size it takes.
  uint32_t size = 1024;
  std::vector<char> path(size);
  if (::_NSGetExecutablePath(path.data(), &size) != 0) {
    path.resize(size);
    if (::_NSGetExecutablePath(path.data(), &size) != 0) return {};
  }
  return path.data();
}

int UsableCpuCount() { return OnlineCpuCount(); }

// A pipe starts at 16 KiB, and grows for large writes.
size_t DefaultPipeBytes() { return 16 * 1024; }

// The field of the default (Darwin) mode; the strict POSIX mode has
// st_mtime and st_mtimensec instead, and neither has st_mtim.
int64_t ModificationTime(const struct stat& st) {
  return NanosecondsOf(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
}

StatusFacts FileStatusFacts(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && std::strcmp(fs.f_fstypename, "msdos") == 0) return kFatStamps;
  return kUnmeasuredStamps;
}

// One table for the whole process.
bool SeparateDescriptorTable() { return false; }

// No read that stops short of the device: a plain one.
long ReadIfInMemory(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }

}  // namespace hashsum
