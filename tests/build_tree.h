// SPDX-License-Identifier: Apache-2.0
// The build tree that holds the executable under test, for tests that run
// CMake's own tools on it (`cmake --install`, `cpack`).
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"

namespace hashsum::test {

inline std::string BuildDir() {
  const std::string exe = BinaryPath();
  return exe.substr(0, exe.rfind('/'));
}

// The value of `key` in the build tree's CMakeCache.txt, or empty.
inline std::string CacheValue(const std::string& key) {
  std::ifstream in(BuildDir() + "/CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find('=') + 1);
  }
  return "";
}

// Runs `script` with /bin/sh, `args` as $1, $2...; DESTDIR is dropped from
// this process's environment and set to `destdir` when that is not empty.
inline RunResult Shell(const std::string& script, const std::vector<std::string>& args,
                       const std::string& destdir = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("DESTDIR=", 0) != 0) env.emplace_back(*e);
  }
  if (!destdir.empty()) env.push_back("DESTDIR=" + destdir);
  RunSpec cmd;
  cmd.exe = "/bin/sh";
  cmd.argv = {"sh", "-c", script, "sh"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = std::move(env);
  return Run(cmd);
}

}  // namespace hashsum::test
