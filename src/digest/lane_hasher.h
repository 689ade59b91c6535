// SPDX-License-Identifier: Apache-2.0
// Files digested together, one in each lane of a kernel (src/lanes), each
// read by the rules that one file at a time is: its status before and after,
// the reading judged by them. What the lanes do not take, and a reading that
// did not hold still, goes through the one-message path, which reads the
// file again.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "digest/catalogue.h"
#include "digest/digest_state.h"
#include "digest/file_hash.h"
#include "lanes/lane_family.h"
#include "lanes/lane_kernel.h"
#include "lanes/lane_set.h"
#include "platform/disk.h"
#include "read/read_buffer.h"

namespace hashsum {

// The kernel that this processor runs for `hash` within the build's cap,
// or none.
const LaneKernel* LaneKernelFor(const HashName& hash);

class LaneHasher {
 public:
  // What became of the file added as `id`: kLine with its digest, kNoLine,
  // kChanged, or kInTurn (left for its turn, closed).
  using Told = std::function<void(size_t id, AheadResult result, const DigestBytes& digest)>;

  // `single` digests what the lanes do not (and is used on this thread
  // only). Each lane reads `read` bytes at a time, a multiple of
  // kReadAlignment (ReadFor). Throws std::bad_alloc when the buffers cannot
  // be had.
  LaneHasher(const LaneFamily& family, const LaneKernel& kernel, Disk& disk, FileHasher& single,
             const std::atomic<bool>* cancel, Told told, size_t read);
  ~LaneHasher();
  LaneHasher(const LaneHasher&) = delete;
  LaneHasher& operator=(const LaneHasher&) = delete;

  bool Full() const { return busy_ == set_.Lanes(); }
  bool Empty() const { return busy_ == 0; }

  // Takes a file that FileHasher::OpenAhead gave, to be told as `id`: into
  // a lane if one is free (Full() false) and the lanes may read it; else it
  // is digested now, one message, and told. A large file (Large) is
  // digested alone once every file in the lanes is done: one lane runs at a
  // fraction of one message's rate, so a large file left alone in the lanes
  // at the end of a run would take several times as long, and the lines of
  // the files beside it would wait for it.
  void Add(AheadFile file, size_t id);
  static bool Large(const AheadFile& file) { return file.fd >= 0 && file.status.size > kLaneMost; }
  // Advances the lanes until every file in them is told.
  void Drain() {
    while (!Empty()) Step();
  }
  // Reads what the lanes need next and advances them all; tells each file
  // whose message ends. Nothing when Empty().
  void Step();
  // Closes every file in the lanes, each told kInTurn.
  void LeaveAll();

  // Bytes each lane of `lanes` reads at a time, where `threads` threads
  // each keep that many: the more, the fewer reads (64 KiB: 0.96-0.98x the
  // time of 32 KiB on one processor), within a bound on the memory of
  // them all (a tree of 80,000 files on 15 processors, MD5, 32 KiB each:
  // 26.6 MiB at the peak, 16 KiB: 20.1 MiB, and the same time).
  static size_t ReadFor(size_t threads, size_t lanes);
  // The largest file digested in a lane.
  static constexpr uint64_t kLaneMost = 16 * 1024 * 1024;

 private:
  struct Lane;
  // Whether the lanes may read the open file: a regular file with bytes
  // whose size bounds its reading, not in the span where a change could
  // hide from its status now (the one-message path waits that out).
  bool Begin(Lane& lane);
  // Reads the lane's next bytes once it has no whole block left (with
  // `wait` false, only what is in memory); at the end of its reading,
  // judges it, then pads it or hands it to the one-message path.
  enum class Refilled { kRead, kWaiting, kFreed };
  Refilled Refill(Lane& lane, bool wait);
  // The one-message path for the lane's file, read again from its start,
  // judged by `status`; frees the lane.
  void Single(Lane& lane, const PathStatus& status);
  void Free(Lane& lane);

  const size_t read_;
  LaneSet set_;
  Disk& disk_;
  FileHasher& single_;
  const std::atomic<bool>* cancel_;
  Told told_;
  std::unique_ptr<Lane[]> lanes_;
  ReadBuffer memory_;  // the lanes' reads
  size_t busy_ = 0;
};

}  // namespace hashsum
