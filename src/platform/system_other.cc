// SPDX-License-Identifier: Apache-2.0
// Any other Unix-like system: nothing recorded of the exec, so the command is
// found as the shell found it (argv[0], or its match on PATH), and no
// affinity to query.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/command_search.h"
#include "platform/system.h"

namespace hashsum {

std::string RecordedExecName(std::string_view argv0) {
  return SearchCommand(argv0, std::getenv("PATH"), IsExecutableFile);
}

int UsableCpuCount() { return OnlineCpuCount(); }

// As the BSDs' pipes start.
size_t DefaultPipeBytes() { return 16 * 1024; }

int64_t ModificationTime(const struct stat& st) {
  return NanosecondsOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

StatusFacts FileStatusFacts(int) { return kUnmeasuredStamps; }

// One table for the whole process.
bool SeparateDescriptorTable() { return false; }

// No read that stops short of the device: a plain one.
long ReadIfInMemory(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }

}  // namespace hashsum
