// SPDX-License-Identifier: Apache-2.0
// Pure text operations on paths; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace hashsum {

// Lexical normalisation: runs of "/" collapse, "." elements go, "name/.."
// pairs cancel, ".." directly under the root is dropped, a trailing "/" is
// removed (but the root stays "/"), and an empty result becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace hashsum
