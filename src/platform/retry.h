// SPDX-License-Identifier: Apache-2.0
// Calls made again after a failure that says "try again", but not forever:
// a FUSE file system whose every read is interrupted, or a file that answers
// every read with EAGAIN, would otherwise hold the run for good.
#pragma once

#include <cerrno>

namespace hashsum {

// Tries in a row that may fail so before the failure stands. A signal the
// process handles interrupts a call now and then, never this often: the
// program handles none, so every EINTR it sees comes from a driver.
inline constexpr int kTriesInARow = 1000;

// Makes `call` (a system call's wrapper: a negative result and errno on a
// failure) until it succeeds or fails otherwise than by EINTR, at most
// kTriesInARow times; returns its last result, errno as it left it.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  for (int tries = 1;; ++tries) {
    const auto result = call();
    if (result >= 0 || errno != EINTR || tries == kTriesInARow) return result;
  }
}

// Reads with `read` (RetryInterrupted's kind of call), and where it fails
// with EAGAIN or EWOULDBLOCK waits with `wait` (0, or the errno of a failed
// wait) and reads again. A read that fails so again and again, each time
// right after the wait said the descriptor was ready, is one no wait helps:
// after kTriesInARow it fails with EAGAIN.
template <typename Read, typename Wait>
long ReadWhenReady(Read read, Wait wait) {
  for (int tries = 1;; ++tries) {
    const long n = read();
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (tries == kTriesInARow) {
      errno = EAGAIN;
      return -1;
    }
    // Readable, at its end, or failed: the next read tells which.
    if (const int err = wait()) {
      errno = err;
      return -1;
    }
  }
}

}  // namespace hashsum
