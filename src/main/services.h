// SPDX-License-Identifier: Apache-2.0
// What a run may ask of the operating system, built once by `main` and
// handed down, so that tests can run the whole dispatch over fakes.
#pragma once

#include <functional>

#include "platform/disk.h"
#include "platform/output.h"
#include "platform/process.h"

namespace hashsum {

// The queries are functions so that each costs its system calls only on a
// run that needs it: the banner asks nothing, the installation no processor
// count. The processor count also decides how standard input is read.
struct Services {
  Disk& disk;
  LineSink& out;
  LineSink& err;  // a run's messages: an input that gave no true digest
  int stdin_fd;
  std::function<PathResult()> executable_path;
  std::function<PathResult()> working_directory;
  std::function<int()> usable_cpus;
};

}  // namespace hashsum
