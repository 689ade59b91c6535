// SPDX-License-Identifier: Apache-2.0
// FreeBSD: elf_aux_info(3), cpuset_getaffinity(2), fstatfs(2), sysctlbyname(3).
// sys/param.h first, as the manual pages include it.
// clang-format off
#include <sys/param.h>
#include <sys/auxv.h>
#include <sys/cpuset.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>
// clang-format on

#include <climits>
#include <string_view>

#include "platform/command_search.h"
#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view) {
  // AT_EXECPATH: the path of the executable that the kernel handed over.
  char path[PATH_MAX];
  if (::elf_aux_info(AT_EXECPATH, path, static_cast<int>(sizeof path)) == 0) return path;
  return {};
}

int UsableCpuCount() {
  cpuset_t set;
  CPU_ZERO(&set);
  if (::cpuset_getaffinity(CPU_LEVEL_WHICH, CPU_WHICH_PID, -1, sizeof set, &set) != 0) {
    return OnlineCpuCount();
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// A pipe starts at 16 KiB, and grows for large writes.
size_t DefaultPipeBytes() { return 16 * 1024; }

int64_t ModificationTime(const struct stat& st) {
  return NanosecondsOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

StatusFacts FileStatusFacts(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return kUnmeasuredStamps;
  const std::string_view type = fs.f_fstypename;
  if (type == "msdosfs") return kFatStamps;
  // These stamp by vfs.timestamp_precision: 0 whole seconds, 1 the clock
  // of the last tick, 2 and up the precise clock, to the microsecond or
  // finer. Others (ZFS, NFS) by clocks of their own.
  if (type != "ufs" && type != "tmpfs") return kUnmeasuredStamps;
  int precision = 1;
  size_t size = sizeof precision;
  if (::sysctlbyname("vfs.timestamp_precision", &precision, &size, nullptr, 0) != 0) precision = 1;
  constexpr int64_t kMicrosecond = 1000;
  if (precision >= 2) return {kMicrosecond, kMicrosecond};
  if (precision == 1) return kUnmeasuredStamps;
  return {1000000000, kUnmeasuredStamps.lag};
}

// One table for the whole process.
bool SeparateDescriptorTable() { return false; }

// No read that stops short of the device: a plain one.
long ReadIfInMemory(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }

}  // namespace hashsum
