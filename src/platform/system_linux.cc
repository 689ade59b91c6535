// SPDX-License-Identifier: Apache-2.0
// Linux: getauxval(3), sched_getaffinity(2).
#include <sched.h>
#include <sys/auxv.h>

#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view) {
  // AT_EXECFN is the path given to execve, kept by the kernel on the stack;
  // /proc/self/exe would resolve symbolic links and lose a link's name.
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name != nullptr) return name;
  return {};
}

// Every Linux file system refuses it (EISDIR).
bool SystemDirectoryReadFails() { return true; }

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

int CurrentProcessor() { return sched_getcpu(); }

}  // namespace hashsum
