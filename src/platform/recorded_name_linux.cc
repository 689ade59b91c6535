// SPDX-License-Identifier: Apache-2.0
#include <sys/auxv.h>

#include "platform/recorded_name.h"

namespace hashsum {

std::string RecordedExecName() {
  // AT_EXECFN is the path given to execve, kept by the kernel on the stack;
  // /proc/self/exe would resolve symbolic links and lose a link's name.
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name != nullptr) return name;
  return {};
}

}  // namespace hashsum
