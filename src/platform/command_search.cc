// SPDX-License-Identifier: Apache-2.0
#include "platform/command_search.h"

#include <sys/stat.h>
#include <unistd.h>

namespace hashsum {

// Splits the list in place and leaves the file test to the caller's predicate, so the search
// itself needs no file system; IsExecutableFile is the test against real files.
std::string SearchCommand(std::string_view argv0, const char* path_variable,
                          const std::function<bool(const std::string&)>& is_executable) {
  if (argv0.empty()) return {};
  if (argv0.find('/') != std::string_view::npos) return std::string(argv0);
  if (path_variable == nullptr) return {};
  std::string_view rest = path_variable;
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Relative when the element is: made absolute later, as a relative
    // recorded name is.
    std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
    candidate.append(argv0);
    if (is_executable(candidate)) return candidate;
    // No colon left means the last element was just tried; "/usr/bin:" gets here only after its
    // empty tail was tried as "./".
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // The type check is needed because access grants X_OK on a searchable directory too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int OnlineCpuCount() {
  // sysconf gives -1 on failure, which becomes 1.
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace hashsum
