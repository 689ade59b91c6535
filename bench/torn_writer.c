// SPDX-License-Identifier: Apache-2.0
// The writer that bench/torn.py races hashsum against. Each mode changes one
// file the way a real program does, without pause, until it is killed (or,
// for "rewrite", once):
//   torn_writer turns FILE A B        pwrite A, then B, each whole at offset 0
//   torn_writer save FILE DATA [DATA2]
//                                     open with O_TRUNC, one write of DATA, close;
//                                     with DATA2, DATA and DATA2 in turn
//   torn_writer punch FILE OFF LEN    punch a hole of LEN bytes at OFF, then
//                                     pwrite the bytes it held back, one pwrite
//   torn_writer fill FILE DATA        write DATA into a new FILE in 64 KiB writes
//   torn_writer rewrite FILE DATA     read DATA into memory, print "ready", wait
//                                     for a line on standard input, sleep the
//                                     microseconds given by TORN_DELAY_US (or
//                                     15000), then pwrite DATA over FILE front
//                                     to back in 64 KiB pieces, once
// A, B and DATA are files whose bytes are written; they are read whole
// first, so that no reading of them falls inside the race.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kPiece = 64 * 1024 };

static void Die(const char* what, const char* path) {
  fprintf(stderr, "torn_writer: %s %s: %s\n", what, path, strerror(errno));
  exit(2);
}

static char* Slurp(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) Die("open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) Die("fstat", path);
  char* data = malloc(st.st_size > 0 ? (size_t)st.st_size : 1);
  if (data == NULL) Die("malloc", path);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n <= 0) Die("read", path);
    got += (size_t)n;
  }
  close(fd);
  *size = got;
  return data;
}

// One call where the kernel takes it whole; a short write is finished, as a
// program's own write loop would.
static void WriteAll(int fd, const char* data, size_t size, off_t at, int positioned,
                     const char* path) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = positioned ? pwrite(fd, data + done, size - done, at + (off_t)done)
                           : write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die("write", path);
    }
    done += (size_t)n;
  }
}

static void Pieces(int fd, const char* data, size_t size, int positioned, const char* path) {
  for (size_t at = 0; at < size; at += kPiece) {
    size_t n = size - at < kPiece ? size - at : kPiece;
    WriteAll(fd, data + at, n, (off_t)at, positioned, path);
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: torn_writer MODE FILE ...\n");
    return 2;
  }
  const char* mode = argv[1];
  const char* path = argv[2];
  if (strcmp(mode, "turns") == 0 && argc == 5) {
    size_t na, nb;
    char* a = Slurp(argv[3], &na);
    char* b = Slurp(argv[4], &nb);
    int fd = open(path, O_WRONLY);
    if (fd < 0) Die("open", path);
    for (;;) {
      WriteAll(fd, a, na, 0, 1, path);
      WriteAll(fd, b, nb, 0, 1, path);
    }
  }
  if (strcmp(mode, "save") == 0 && (argc == 4 || argc == 5)) {
    // One version, or two saved in turn, as an editor saves.
    size_t n[2];
    char* data[2];
    data[0] = Slurp(argv[3], &n[0]);
    data[1] = argc == 5 ? Slurp(argv[4], &n[1]) : data[0];
    if (argc == 4) n[1] = n[0];
    for (unsigned k = 0;; k ^= 1) {
      int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) Die("open", path);
      WriteAll(fd, data[k], n[k], 0, 0, path);
      if (close(fd) != 0) Die("close", path);
    }
  }
  if (strcmp(mode, "punch") == 0 && argc == 5) {
    off_t off = strtoll(argv[3], NULL, 10);
    size_t len = strtoull(argv[4], NULL, 10);
    int fd = open(path, O_RDWR);
    if (fd < 0) Die("open", path);
    char* held = malloc(len);
    if (held == NULL || pread(fd, held, len, off) != (ssize_t)len) Die("pread", path);
    for (;;) {
      if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, (off_t)len) != 0) {
        Die("fallocate", path);
      }
      WriteAll(fd, held, len, off, 1, path);
    }
  }
  if (strcmp(mode, "fill") == 0 && argc == 4) {
    size_t n;
    char* data = Slurp(argv[3], &n);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Die("open", path);
    Pieces(fd, data, n, 0, path);
    if (close(fd) != 0) Die("close", path);
    return 0;
  }
  if (strcmp(mode, "rewrite") == 0 && argc == 4) {
    size_t n;
    char* data = Slurp(argv[3], &n);
    int fd = open(path, O_WRONLY);
    if (fd < 0) Die("open", path);
    const char* env = getenv("TORN_DELAY_US");
    long delay = env != NULL ? strtol(env, NULL, 10) : 15000;
    printf("ready\n");
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == NULL) return 0;  // the harness gave up
    struct timespec pause = {delay / 1000000, (delay % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    Pieces(fd, data, n, 1, path);
    if (close(fd) != 0) Die("close", path);
    return 0;
  }
  fprintf(stderr, "torn_writer: unknown mode or arguments: %s\n", mode);
  return 2;
}
