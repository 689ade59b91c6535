// SPDX-License-Identifier: Apache-2.0
// Linux: getauxval(3), sched_getaffinity(2), close_range(2), fstatfs(2).
#include <sched.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/command_search.h"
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
    // Refused for another reason (a sandbox's EPERM): as where no affinity
    // is told.
    if (err != EINVAL) return OnlineCpuCount();
  }
  return OnlineCpuCount();
}

// Sixteen pages.
size_t DefaultPipeBytes() { return 16 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

int64_t ModificationTime(const struct stat& st) {
  return NanosecondsOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

namespace {

constexpr int64_t kMillisecond = 1000000;

// From Linux 6.13 on, these file systems stamp a change made after a status
// query with the fine clock ("multigrain" times), so that it always moves
// the times the query saw; before, and on the others, a change takes the
// coarse clock, which moves a tick at a time. bench/mtime_probe.c
// measures it: on 7.3, 200,000 writes, each a few microseconds after a
// query, all moved the time on each of these four.
bool KernelStampsFinelyAfterAQuery() {
  static const bool fine = [] {
    utsname name{};
    int major = 0, minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) {
      return false;
    }
    return major > 6 || (major == 6 && minor >= 13);
  }();
  return fine;
}

// What statfs's f_type (its width differs between processors) tells.
struct KnownFileSystem {
  uint32_t magic;
  enum Kind {
    kFineAfterQuery,  // from 6.13 on; before, as any other
    kGrain,           // stamps of `grain`
    kKernels,         // a kernel's own: sizes that are not the bytes'
  } kind;
  int64_t grain = 0;
};
constexpr KnownFileSystem kKnownFileSystems[] = {
    {0xEF53, KnownFileSystem::kFineAfterQuery},                // ext2, ext3 and ext4
    {0x58465342, KnownFileSystem::kFineAfterQuery},            // xfs
    {0x9123683E, KnownFileSystem::kFineAfterQuery},            // btrfs
    {0x01021994, KnownFileSystem::kFineAfterQuery},            // tmpfs
    {0x4d44, KnownFileSystem::kGrain, kFatStamps.grain},       // FAT
    {0x2011BAB0, KnownFileSystem::kGrain, 10 * kMillisecond},  // exFAT
    {0x62656572, KnownFileSystem::kKernels},                   // sysfs: 4096 bytes a file
    {0x9fa0, KnownFileSystem::kKernels},                       // proc: none
    {0x64626720, KnownFileSystem::kKernels},                   // debugfs
    {0x74726163, KnownFileSystem::kKernels},                   // tracefs
    {0x62656570, KnownFileSystem::kKernels},                   // configfs
    {0x73636673, KnownFileSystem::kKernels},                   // securityfs
    {0x0027e0eb, KnownFileSystem::kKernels},                   // cgroup
    {0x63677270, KnownFileSystem::kKernels},                   // cgroup2
};

}  // namespace

StatusFacts FileStatusFacts(int fd) {
  // The coarse clock is a tick at a time, and its tick is itself late: on
  // a 4 ms tick it ran 3.9 to 7.9 ms behind the fine clock (50 million
  // readings of both), and a whole-second time took its new second 7 ms
  // after the fine clock did. Three ticks, then.
  timespec tick{};
  const int64_t lag = ::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0
                          ? 3 * NanosecondsOf(tick.tv_sec, tick.tv_nsec)
                          : kUnmeasuredStamps.lag;
  // Any other: stamped as coarsely as two ticks of the slowest kernel clock,
  // or a network file system's server's.
  const StatusFacts other{std::max(kUnmeasuredStamps.grain, lag), lag};
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return other;
  for (const KnownFileSystem& known : kKnownFileSystems) {
    if (static_cast<uint32_t>(fs.f_type) != known.magic) continue;
    switch (known.kind) {
      case KnownFileSystem::kFineAfterQuery:
        return {KernelStampsFinelyAfterAQuery() ? 0 : other.grain, lag, StatusFacts::Sizes::kExact};
      case KnownFileSystem::kGrain:
        return {known.grain, lag, StatusFacts::Sizes::kExact};
      case KnownFileSystem::kKernels:
        return {other.grain, lag, StatusFacts::Sizes::kNothing};
    }
  }
  return other;
}

// The race detector keeps one record per descriptor number for the whole
// process: another thread's descriptor 3 would look like this one's.
#if defined(__SANITIZE_THREAD__)
#define HASHSUM_ONE_DESCRIPTOR_RECORD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HASHSUM_ONE_DESCRIPTOR_RECORD 1
#endif
#endif

// The kernel's number, from its headers: C libraries before glibc 2.33 name
// no SYS_close_range.
#if defined(__NR_close_range)
#define HASHSUM_CLOSE_RANGE __NR_close_range
#elif defined(SYS_close_range)
#define HASHSUM_CLOSE_RANGE SYS_close_range
#endif

bool SeparateDescriptorTable() {
#if defined(HASHSUM_CLOSE_RANGE) && !defined(HASHSUM_ONE_DESCRIPTOR_RECORD)
  // The table is copied and everything past the standard three closed in
  // the copy, in one step, so that no descriptor another thread opens
  // meanwhile is kept alive here (Linux 5.9 on; ENOSYS before, and the
  // thread stays in the shared table). Called directly: C libraries wrap
  // close_range in some versions only.
  constexpr unsigned kUnshare = 1U << 1;  // CLOSE_RANGE_UNSHARE
  return ::syscall(HASHSUM_CLOSE_RANGE, 3U, ~0U, kUnshare) == 0;
#else
  return false;
#endif
}

long ReadIfInMemory(int fd, void* buf, size_t size) {
#if defined(RWF_NOWAIT)
  // Linux 4.14 on. Any failure but a wait is told by a plain read. One that
  // refuses the call itself (EOPNOTSUPP on a file system without it, EINVAL
  // or ENOSYS on an older kernel) makes every later read a plain one.
  static std::atomic<bool> unsupported{false};
  if (!unsupported.load(std::memory_order_relaxed)) {
    iovec piece{buf, size};
    const ssize_t n = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || errno == EAGAIN || errno == EINTR) return static_cast<long>(n);
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
      unsupported.store(true, std::memory_order_relaxed);
    }
  }
#endif
  return ::read(fd, buf, size);
}

}  // namespace hashsum
