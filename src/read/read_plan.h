// SPDX-License-Identifier: Apache-2.0
// How a file's bytes are read: the one place that chooses, from what is
// known of the file.
//
//   file                                        read
//   up to 256 KiB, opened ahead of its turn     asked of the system whole, at once
//   up to 256 KiB                               a buffer at a time from its start
//   larger: its first page                      alone, then a buffer at a time
//   its first MiB                               through the cache, on the digesting thread
//   a rest of 8 MiB or more, a processor free   through the cache on a second thread
//   the rest, otherwise                         through the cache, on the digesting thread
//
// Every byte is read through the system's page cache, as every other
// program reads it: what is in memory is read from memory, and what a run
// reads stays there for the next one. Whatever a way leaves (the bytes
// after a thread that could not be had) is read through the cache on the
// digesting thread after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashsum {

// A file up to this size is read from the device in one request or few:
// asked for whole when it is opened ahead, and a buffer at a time.
//
// A larger one is asked for one page first. The system's read-ahead grows
// from the size of the first request: from one page, Linux fills its cache
// with ever larger blocks of memory, where a first request of 128 KiB has it
// take the file's first 512 KiB a page at a time (a request to read ahead
// does the same for all it covers). Each page costs the system as much as a
// block does, in copying, in memory accounting and under its locks: 1,024
// files of 1 MiB, not in memory, cost half the system time read this way
// (0.12 s against 0.25 s), and came 0.89x the time on one processor. A
// file up to 256 KiB comes sooner from requests of the buffer's size (0.92x
// the time).
inline constexpr uint64_t kReadWholeUpTo = 256 * 1024;
inline constexpr size_t kOnePage = 4096;

struct FileFacts {
  bool regular = false;  // its size is known
  uint64_t size = 0;     // its size, as its status gave it; 0 tells nothing
};

// How many bytes the first read of a file asks for, where the buffer holds
// `buffer`.
size_t FirstRead(const FileFacts& facts, size_t buffer);
// Whether a file opened ahead of its turn is to be asked of the system whole.
bool AskAhead(const FileFacts& facts);

// Read on the digesting thread before any other way is chosen: below this,
// starting a thread costs more than it saves.
inline constexpr uint64_t kHeadBytes = 1024 * 1024;

// A rest shorter than this is read on the digesting thread, processor to
// spare or not: the thread and its ring cost more than they save. One
// file, two processors, against one: 8 MiB 1.02x the wall time, 16 MiB
// 0.91x, 32 MiB 0.89x.
inline constexpr uint64_t kThreadFrom = 8 * 1024 * 1024;

enum class Way {
  kCache,   // read here
  kThread,  // read on a second thread
};

struct RestFacts {
  bool regular = false;  // its size is known
  uint64_t left = 0;     // bytes its size says are still to come
  bool spare_processor = false;
};

Way ChooseRest(const RestFacts& facts);

}  // namespace hashsum
