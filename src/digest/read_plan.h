// SPDX-License-Identifier: Apache-2.0
// How a file's bytes are read: the one place that chooses, from what is
// known of the file.
//
//   file                                              read
//   opened ahead, 64 KiB to 1 MiB, none in memory     whole, past the cache, while the
//                                                     files before it are digested
//   anything else                                     its first MiB through the cache, then:
//     regular, the rest not all in memory             the rest past the cache
//     a processor to spare                            the rest on a second thread
//     otherwise                                       the rest through the cache
//
// Whatever a way leaves (the end still to find, the bytes a file grew by,
// bytes read past the cache that gave out, all of them where no thread or
// reader could be had) is read through the cache after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/residency.h"

namespace hashsum {

// Read through the cache before any other way is chosen: below this,
// starting a thread or a reader costs more than it saves.
inline constexpr uint64_t kHeadBytes = 1024 * 1024;

// A file opened ahead, from kWholeFrom to kWholeTo bytes long, none of them
// in memory, is read whole from the device past the cache, in one request,
// while the files before it are digested: filling the cache costs the
// processors more than the device's reads take. Cold, SHA-256, best of 4-5
// (against through the cache): 1,024 files of 1 MiB 398 ms (469; 398 warm),
// 2,048 of 256 KiB 260 (271), 4,096 of 128 KiB 276 (319), 8,192 of 64 KiB
// 346 (377), 16,384 of 16 KiB 375 (353: one request per small file leaves
// the device waiting).
inline constexpr size_t kWholeFrom = 64 * 1024;
inline constexpr size_t kWholeTo = 1024 * 1024;

// Whether a file opened ahead is of a size to be read whole past the cache
// once the system says that none of it is in memory.
bool MayReadWhole(uint64_t size);

// Of the bytes past the first MiB, this many at most are asked about: a
// query that looks at every page costs more on a huge file than it tells.
inline constexpr uint64_t kAskedAbout = 64 * 1024 * 1024;

enum class Way {
  kCache,   // read here, through the cache
  kThread,  // read through the cache on a second thread
  kDevice,  // read past the cache, straight from the device
};

struct RestFacts {
  bool regular = false;                       // its size is known
  uint64_t left = 0;                          // bytes its size says are still to come
  Residency residency = Residency::kUnknown;  // of the first kAskedAbout of those
  bool device_reads = false;                  // the system reads past the cache here
  bool spare_processor = false;
};

Way ChooseRest(const RestFacts& facts);

}  // namespace hashsum
