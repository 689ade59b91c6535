// SPDX-License-Identifier: Apache-2.0
// Linux: getauxval(3), sched_getaffinity(2), cachestat(2).
#include <sched.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

namespace {

// cachestat(2), from Linux 6.5 on; the C library has no wrapper, and older
// headers no number. New system calls have one number on every processor
// but where a whole table is offset.
#if defined(__NR_cachestat)
constexpr long kCachestat = __NR_cachestat;
#elif defined(__alpha__)
constexpr long kCachestat = 561;
#elif defined(__NR_Linux)  // MIPS: a base per calling convention
constexpr long kCachestat = __NR_Linux + 451;
#else
constexpr long kCachestat = 451;
#endif

struct CachestatRange {
  uint64_t offset;
  uint64_t length;
};
struct Cachestat {
  uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

// Cleared at the first sign the kernel lacks the call: not asked again.
std::atomic<bool> cachestat_offered{true};

}  // namespace

Residency SystemResidency(int fd, uint64_t offset, uint64_t length) {
  if (length == 0 || !cachestat_offered.load(std::memory_order_relaxed)) return Residency::kUnknown;
  CachestatRange range{offset, length};
  Cachestat stat{};
  if (::syscall(kCachestat, fd, &range, &stat, 0) != 0) {
    if (errno == ENOSYS) cachestat_offered.store(false, std::memory_order_relaxed);
    return Residency::kUnknown;
  }
  // The count is of pages: every page the stretch touches.
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t pages = (offset + length - 1) / page - offset / page + 1;
  if (stat.cached == 0) return Residency::kNone;
  return stat.cached >= pages ? Residency::kAll : Residency::kSome;
}

int64_t ChangeTime(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

int CurrentProcessor() { return sched_getcpu(); }

}  // namespace hashsum
