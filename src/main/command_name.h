// The command name: which of its names the executable was started under.
#pragma once

#include <string>
#include <string_view>

namespace hashsum {

// The base name of `path` without its extension. The base name is the last
// element once trailing slashes are gone ("." for an empty path, "/" for one
// made only of slashes); the extension runs from its last '.' to the end.
// So "/usr/bin/sha256sum.exe" gives "sha256sum" and ".md5sum" gives "".
std::string CommandNameFromPath(std::string_view path);

// CommandNameFromPath of the path the running executable was started under.
// Never fails: a failed path query still yields whatever path it returned.
std::string GetFileName();

}  // namespace hashsum
