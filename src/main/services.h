// What a run may ask of the operating system, built once by `main` and
// handed down, so that tests can run the whole dispatch over fakes.
#pragma once

#include <functional>

#include "platform/disk.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/read_ahead.h"

namespace hashsum {

// The queries are functions so that each costs its system calls only on a
// run that needs it: the banner asks nothing, standard input never asks for
// the processor count of a file run, and so on.
struct Services {
  Disk& disk;
  LineSink& out;
  int stdin_fd;
  std::function<Reading()> stdin_reading;  // how standard input pays to be read
  std::function<PathResult()> executable_path;
  std::function<PathResult()> working_directory;
  std::function<int()> usable_cpus;
};

}  // namespace hashsum
