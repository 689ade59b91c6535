// SPDX-License-Identifier: Apache-2.0
// Whether a change made after a status query always moves the file's times,
// on the file system that holds FILE: the status hashsum takes after a
// reading can only tell a change that moved them.
//   mtime_probe FILE [LOOPS]
// Prints one line of key=value figures for bench/torn.py --probe:
//   loops        rounds of each kind
//   write_mtime_same   pwrite, fstat, pwrite, fstat: the second status's
//                      mtime equal to the first's
//   write_ctime_same   the same, for the change time
//   chmod_ctime_same   pwrite, fstat, fchmod, fstat: the change time unmoved
//   mtime_nsec_zero    statuses (of the first kind, both of each round) whose
//                      mtime has no nanoseconds
//   coarse_res_ns      clock_getres(CLOCK_REALTIME_COARSE)
//   min_mtime_step_ns  the least non-zero step between successive mtimes
//   mtime_steps        how many of those steps were non-zero
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int64_t Ns(struct timespec t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; }

static int Same(struct timespec a, struct timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static void Die(const char* what) {
  fprintf(stderr, "mtime_probe: %s: %s\n", what, strerror(errno));
  exit(2);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: mtime_probe FILE [LOOPS]\n");
    return 2;
  }
  long loops = argc > 2 ? strtol(argv[2], NULL, 10) : 200000;
  int fd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die("open");
  char bytes[64];
  memset(bytes, 'x', sizeof bytes);

  long write_mtime_same = 0, write_ctime_same = 0, chmod_ctime_same = 0, nsec_zero = 0;
  long steps = 0;
  int64_t min_step = INT64_MAX, last = -1;
  struct stat first, second;
  for (long i = 0; i < loops; ++i) {
    // Where in the file does not matter; a fixed place keeps the size still.
    if (pwrite(fd, bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) Die("pwrite");
    if (fstat(fd, &first) != 0) Die("fstat");
    if (pwrite(fd, bytes, sizeof bytes, 64) != (ssize_t)sizeof bytes) Die("pwrite");
    if (fstat(fd, &second) != 0) Die("fstat");
    write_mtime_same += Same(first.st_mtim, second.st_mtim);
    write_ctime_same += Same(first.st_ctim, second.st_ctim);
    nsec_zero += (first.st_mtim.tv_nsec == 0) + (second.st_mtim.tv_nsec == 0);
    int64_t stamps[2] = {Ns(first.st_mtim), Ns(second.st_mtim)};
    for (int k = 0; k < 2; ++k) {
      if (last >= 0 && stamps[k] != last) {
        ++steps;
        int64_t step = stamps[k] > last ? stamps[k] - last : last - stamps[k];
        if (step < min_step) min_step = step;
      }
      last = stamps[k];
    }
  }
  for (long i = 0; i < loops; ++i) {
    if (pwrite(fd, bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) Die("pwrite");
    if (fstat(fd, &first) != 0) Die("fstat");
    // A real change of mode each time: a mode set to what it was may be skipped.
    if (fchmod(fd, (i & 1) ? 0644 : 0600) != 0) Die("fchmod");
    if (fstat(fd, &second) != 0) Die("fstat");
    chmod_ctime_same += Same(first.st_ctim, second.st_ctim);
  }
  struct timespec res;
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) Die("clock_getres");
  close(fd);
  printf("loops=%ld write_mtime_same=%ld write_ctime_same=%ld chmod_ctime_same=%ld "
         "mtime_nsec_zero=%ld coarse_res_ns=%lld min_mtime_step_ns=%lld mtime_steps=%ld\n",
         loops, write_mtime_same, write_ctime_same, chmod_ctime_same, nsec_zero,
         (long long)Ns(res), min_step == INT64_MAX ? -1LL : (long long)min_step, steps);
  return 0;
}
