// SPDX-License-Identifier: Apache-2.0
// The command name: which of its names the executable was started under.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace hashsum {

// The base name of `path` without its extension. The base name is the last
// element once trailing slashes are gone ("." for an empty path, "/" for one
// made only of slashes); the extension runs from its last '.' to the end.
// So "/usr/bin/sha256sum.exe" gives "sha256sum" and ".md5sum" gives "".
std::string CommandNameFromPath(std::string_view path);

// Returns the command name (not a file name): CommandNameFromPath of the
// path the running executable was started under, `executable_path`. A
// failed path query still names the command by whatever path it returned.
std::string GetFileName(const PathResult& executable_path);

}  // namespace hashsum
