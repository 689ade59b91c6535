// SPDX-License-Identifier: Apache-2.0
// Linux: getauxval(3), sched_getaffinity(2).
#include <sched.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view) {
  // AT_EXECFN is the path given to execve, kept by the kernel on the stack;
  // /proc/self/exe would resolve symbolic links and lose a link's name.
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name != nullptr) return name;
  return {};
}

int UsableCpuCount() {
  // A cpu_set_t holds 1,024 processors; a kernel built for more refuses so
  // small a set (EINVAL): asked again with room for twice as many.
  for (size_t room = CPU_SETSIZE; room <= (size_t{1} << 20); room *= 2) {
    cpu_set_t* set = CPU_ALLOC(room);
    if (set == nullptr) return 1;
    const size_t size = CPU_ALLOC_SIZE(room);
    CPU_ZERO_S(size, set);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    const int err = errno;
    const int count = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return count > 0 ? count : 1;
    if (err != EINVAL) return 1;
  }
  return 1;
}

// Sixteen pages.
size_t DefaultPipeBytes() { return 16 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

int64_t ChangeTime(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace hashsum
