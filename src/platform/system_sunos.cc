// SPDX-License-Identifier: Apache-2.0
// illumos and Solaris: getexecname(3C), pset_bind(2), pset_info(2),
// p_online(2), processor_bind(2), fstatvfs(2).
// sys/types.h first, as the manual pages include it.
// clang-format off
#include <sys/types.h>
#include <sys/processor.h>
#include <sys/procset.h>
#include <sys/pset.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <stdlib.h>
#include <unistd.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/command_search.h"
#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view) {
  // The path handed to exec (AT_SUN_EXECNAME), relative if it was.
  const char* name = ::getexecname();
  if (name != nullptr) return name;
  return {};
}

namespace {

// How many processors of the set are online (a set may hold some that are
// not); 0 when the set cannot be listed.
int OnlineInSet(psetid_t set) {
  uint_t count = 0;
  if (::pset_info(set, nullptr, &count, nullptr) != 0 || count == 0) return 0;
  std::vector<processorid_t> ids(count);
  if (::pset_info(set, nullptr, &count, ids.data()) != 0) return 0;
  int online = 0;
  for (uint_t i = 0; i < std::min<uint_t>(count, static_cast<uint_t>(ids.size())); ++i) {
    const int state = ::p_online(ids[i], P_STATUS);
    online += state == P_ONLINE || state == P_NOINTR;
  }
  return online;
}

}  // namespace

int UsableCpuCount() {
  // Bound to one processor (pbind) runs on that one alone.
  processorid_t bound = PBIND_NONE;
  if (::processor_bind(P_PID, P_MYID, PBIND_QUERY, &bound) == 0 && bound != PBIND_NONE) return 1;
  // Bound to a processor set (psrset -b, or a zone's pool): its processors.
  psetid_t set = PS_NONE;
  if (::pset_bind(PS_QUERY, P_PID, P_MYID, &set) == 0 && set != PS_NONE) {
    if (const int online = OnlineInSet(set)) return online;
  }
  return OnlineCpuCount();
}

// The high-water mark of a pipe's buffer.
size_t DefaultPipeBytes() { return 16 * 1024; }

int64_t ModificationTime(const struct stat& st) {
  return NanosecondsOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

StatusFacts FileStatusFacts(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) == 0 && std::strcmp(fs.f_basetype, "pcfs") == 0) return kFatStamps;
  return kUnmeasuredStamps;
}

// One table for the whole process.
bool SeparateDescriptorTable() { return false; }

// No read that stops short of the device: a plain one.
long ReadIfInMemory(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }

}  // namespace hashsum
