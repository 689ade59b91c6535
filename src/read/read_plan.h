// SPDX-License-Identifier: Apache-2.0
// How a file's bytes are read: the one place that chooses, from what is
// known of the file.
//
//   file                                        read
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

#include <cstdint>

namespace hashsum {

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
