#include "platform/recorded_name.h"

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace hashsum {

std::string RecordedExecName() {
#if defined(__linux__)
  // AT_EXECFN is the path given to execve, kept by the kernel on the stack;
  // /proc/self/exe would resolve symbolic links and lose a link's name.
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name != nullptr) return name;
#endif
  return {};
}

}  // namespace hashsum
