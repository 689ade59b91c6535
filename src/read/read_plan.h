// SPDX-License-Identifier: Apache-2.0
// How a file's bytes are read: the one place that chooses, from what is
// known of the file.
//
//   file                                        read
//   up to 256 KiB, opened ahead of its turn     asked of the system whole, at once
//   up to 256 KiB                               a buffer at a time from its start
//   up to 1 MiB: its first page                 alone, then a buffer at a time
//   larger                                      a buffer at a time from its start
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
inline constexpr uint64_t kReadWholeUpTo = 256 * 1024;
// A larger one, up to kHeadBytes, is asked for one page first.
inline constexpr size_t kOnePage = 4096;
//
// The system's read-ahead grows from the size of the first request, and so
// do the blocks of memory Linux fills its cache with. From one page, a
// file's first MiB comes in blocks growing to 256 KiB; from 128 KiB, its
// first 512 KiB come a page at a time, each page costing the system as much
// as a block, in copying, memory accounting and locking (a request to read
// ahead fills a page at a time too). 1,024 files of 1 MiB, not in memory, one
// processor: half the system time and 0.89x the wall time read this way
// (0.90x where the host of a virtual machine had taken its free memory
// back). A file up to 256 KiB comes sooner from requests of the buffer's
// size (0.92x). A file past its first MiB starts with the buffer: from one
// page the read-ahead reaches its largest blocks (1-2 MiB) early, and
// those, on a virtual machine whose host had taken its free memory back,
// cost up to ten times the system time (160 files of 8 MiB: 2.05 s against
// 0.75 s).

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
