// SPDX-License-Identifier: Apache-2.0
// FreeBSD: elf_aux_info(3), cpuset_getaffinity(2), sysctlbyname(3).
// sys/param.h first, as the manual pages include it.
// clang-format off
#include <sys/param.h>
#include <sys/auxv.h>
#include <sys/cpuset.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
// clang-format on

#include <climits>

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
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TimeStamps FileTimeStamps(int) {
  // vfs.timestamp_precision: 0 whole seconds, 1 the clock of the last
  // tick, 2 and up the precise clock, to the microsecond or finer.
  int precision = 0;
  size_t size = sizeof precision;
  if (::sysctlbyname("vfs.timestamp_precision", &precision, &size, nullptr, 0) != 0) precision = 1;
  constexpr int64_t kMicrosecond = 1000, kMillisecond = 1000000;
  if (precision >= 2) return {kMicrosecond, kMicrosecond};
  if (precision == 1) return {10 * kMillisecond, 10 * kMillisecond};
  return {1000 * kMillisecond, 10 * kMillisecond};
}

// One table for the whole process.
bool SeparateDescriptorTable() { return false; }

}  // namespace hashsum
