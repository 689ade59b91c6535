// SPDX-License-Identifier: Apache-2.0
#include "main/command_name.h"

namespace hashsum {

namespace {

std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

std::string CommandNameFromPath(std::string_view path) {
  std::string_view base = BaseName(path);
  // Only "/" itself can still hold a slash, and it has no extension.
  const size_t dot = base.find_last_of("./");
  if (dot != std::string_view::npos && base[dot] == '.') base = base.substr(0, dot);
  return std::string(base);
}

std::string GetFileName(const PathResult& executable_path) {
  // A failed query still returns the best path it has; that is good enough
  // to pick a name, and an empty name just means "ask the first operand".
  return CommandNameFromPath(executable_path.path);
}

}  // namespace hashsum
