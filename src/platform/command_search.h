// SPDX-License-Identifier: Apache-2.0
// Where a command was started from, as the shell finds it, for systems that
// record no executable name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hashsum {

// `argv0` itself when it holds a slash; otherwise the first "DIR/argv0" that
// `is_executable` accepts, for each DIR of `path_variable` (colon-separated;
// an empty element is the working directory, as for the shell), in order;
// empty when none does, when `argv0` is empty, or when `path_variable` is
// null (PATH unset).
std::string SearchCommand(std::string_view argv0, const char* path_variable,
                          const std::function<bool(const std::string&)>& is_executable);

// A regular file that this process may execute (what exec would accept).
bool IsExecutableFile(const std::string& path);

// The number of processors online, at least 1: the count where the system
// tells no affinity.
int OnlineCpuCount();

}  // namespace hashsum
