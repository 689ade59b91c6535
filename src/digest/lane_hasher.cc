// SPDX-License-Identifier: Apache-2.0
#include "digest/lane_hasher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "digest/held_still.h"
#include "read/read_buffer.h"

namespace hashsum {

namespace {

// Each lane's memory: a page before its reads, at whose end the bytes short
// of a block from the last read are moved, so that every read lands on a
// page boundary (read_buffer.h); then the reads. The padding goes past the
// reads, at the start of the next lane's page (or of one more page after
// the last lane), which holds no more than a block of that lane's at its
// end.
constexpr size_t kHead = kReadAlignment;
static_assert(kMaxPadding + 144 <= kReadAlignment);

// The lanes' reads of every thread, at most, and each lane's bounds.
constexpr size_t kAllLanesRead = 4 * 1024 * 1024;
constexpr size_t kLeastRead = 16 * 1024, kMostRead = 64 * 1024;

}  // namespace

size_t LaneHasher::ReadFor(size_t threads, size_t lanes) {
  const size_t each = kAllLanesRead / std::max<size_t>(1, threads * lanes);
  return std::clamp(each / kReadAlignment * kReadAlignment, kLeastRead, kMostRead);
}

const LaneKernel* LaneKernelFor(const HashName& hash) {
  // A row whose length is not the algorithm's is the library's to refuse.
  const LaneFamily* family = LookupLaneFamily(hash.algorithm);
  if (family == nullptr || family->digest != hash.size) return nullptr;
  static const LaneFeatures features = ProcessorFeatures();
  return ChooseLaneKernel(family->compression, BuiltLaneCap(), features);
}

struct LaneHasher::Lane {
  bool busy = false;
  size_t id = 0;
  AheadFile file;
  PathStatus before;                // the status its reading is judged by
  int64_t span = 0;                 // BlindSpan of before.modified
  int64_t from = 0;                 // the clock before `before`, where span > 0
  uint64_t read = 0;                // bytes read
  unsigned char* memory = nullptr;  // kHead bytes, then read_ of its reads
  unsigned char* at = nullptr;      // the next block
  size_t blocks = 0;                // whole blocks from `at`
  size_t short_of = 0;              // bytes after them, short of a block
  bool padded = false;              // the blocks from `at` end the message
};

LaneHasher::LaneHasher(const LaneFamily& family, const LaneKernel& kernel, Disk& disk,
                       FileHasher& single, const std::atomic<bool>* cancel, Told told, size_t read)
    : read_(read),
      set_(family, kernel),
      disk_(disk),
      single_(single),
      cancel_(cancel),
      told_(std::move(told)),
      lanes_(new Lane[kernel.lanes]),
      memory_(NewReadBuffer(kernel.lanes * (kHead + read) + kHead)) {
  for (size_t l = 0; l < kernel.lanes; ++l) {
    lanes_[l].memory = reinterpret_cast<unsigned char*>(memory_.get()) + l * (kHead + read);
  }
}

LaneHasher::~LaneHasher() {
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    if (lanes_[l].busy) disk_.Close(lanes_[l].file.fd);
  }
}

void LaneHasher::Add(AheadFile file, size_t id) {
  Lane* lane = nullptr;
  for (size_t l = 0; l < set_.Lanes() && lane == nullptr; ++l) {
    if (!lanes_[l].busy) lane = &lanes_[l];
  }
  if (Large(file)) Drain();
  if (lane == nullptr || file.fd < 0 || Large(file)) {
    DigestBytes digest;
    const AheadResult result = single_.DigestAhead(file, digest);
    told_(id, result, digest);
    return;
  }
  unsigned char* const memory = lane->memory;
  *lane = Lane{};
  lane->busy = true;
  lane->id = id;
  lane->file = file;
  lane->memory = memory;
  ++busy_;
  if (!Begin(*lane)) {
    Single(*lane, lane->file.status);
    return;
  }
  set_.Start(static_cast<size_t>(lane - lanes_.get()));
}

bool LaneHasher::Begin(Lane& lane) {
  PathStatus before = lane.file.status;
  if (!before.is_regular) return false;
  const StatusFacts& facts = single_.FactsOfDevice(lane.file.fd, before.device);
  if (!SizeBounds(before, facts) || before.size == 0) return false;
  int64_t span = BlindSpan(before.modified, facts), from = 0;
  if (span > 0) {
    // As one at a time reads it: the clock, then the status it is judged
    // by; a change in the span that status could not tell is waited out
    // there.
    from = disk_.Now();
    if (MayHideAChange(before.modified, span, from, from)) return false;
    before = disk_.FStat(lane.file.fd);
    if (!before.ok || !before.is_regular || before.size == 0 || !SizeBounds(before, facts)) {
      return false;
    }
    span = BlindSpan(before.modified, facts);
    if (MayHideAChange(before.modified, span, from, from)) return false;
  }
  lane.before = before;
  lane.span = span;
  lane.from = from;
  return true;
}

LaneHasher::Refilled LaneHasher::Refill(Lane& lane, bool wait) {
  const size_t block = set_.Block();
  // The bytes short of a block go just before where the next read lands.
  unsigned char* const reads = lane.memory + kHead;
  unsigned char* const start = reads - lane.short_of;
  if (lane.short_of > 0) std::memmove(start, lane.at, lane.short_of);
  lane.at = start;
  const uint64_t left = lane.before.size - lane.read;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, read_));
  const long n = wait ? disk_.Read(lane.file.fd, reads, want)
                      : disk_.ReadIfInMemory(lane.file.fd, reads, want);
  if (n < 0 && !wait && errno == EAGAIN) return Refilled::kWaiting;
  if (n <= 0) {
    // A read error, or an end before the size its status gave: the one
    // message path reads it again and tells.
    Single(lane, lane.before);
    return Refilled::kFreed;
  }
  lane.read += static_cast<uint64_t>(n);
  const size_t held = lane.short_of + static_cast<size_t>(n);
  lane.blocks = held / block;
  lane.short_of = held % block;
  if (lane.read < lane.before.size) return Refilled::kRead;
  // The whole reading is in: it counts only if the file held still
  // through it.
  const PathStatus after = disk_.FStat(lane.file.fd);
  const int64_t to = lane.span > 0 ? disk_.Now() : 0;
  if (!after.ok || !HeldStill(lane.before, after, lane.read, true) ||
      MayHideAChange(lane.before.modified, lane.span, lane.from, to)) {
    Single(lane, after.ok ? after : lane.before);
    return Refilled::kFreed;
  }
  unsigned char* const tail = lane.at + lane.blocks * block;
  lane.blocks += Pad(set_.Family(), lane.read, tail, tail);
  lane.short_of = 0;
  lane.padded = true;
  return Refilled::kRead;
}

void LaneHasher::Step() {
  if (busy_ == 0) return;
  if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
    LeaveAll();
    return;
  }
  // A lane out of blocks reads what the system holds of its file; one
  // whose next bytes are not in memory yet waits, and the others go on
  // without it (files not in memory, 15 processors: waiting for each in
  // turn took 1.2x the time of one file at a time). Only when every lane
  // waits is a read waited for: the earliest file's, whose line is wanted
  // first.
  Lane* earliest = nullptr;
  bool ready = false;
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    Lane& lane = lanes_[l];
    if (lane.busy && lane.blocks == 0 && Refill(lane, false) == Refilled::kWaiting &&
        (earliest == nullptr || lane.id < earliest->id)) {
      earliest = &lane;
    }
    ready = ready || (lane.busy && lane.blocks > 0);
  }
  if (!ready && earliest != nullptr) Refill(*earliest, true);
  size_t blocks = ~size_t{0};
  const unsigned char* any = nullptr;
  uint32_t held = 0;
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    if (!lanes_[l].busy) continue;
    if (lanes_[l].blocks == 0) {
      held |= uint32_t{1} << l;
      continue;
    }
    blocks = std::min(blocks, lanes_[l].blocks);
    any = lanes_[l].at;
  }
  if (any == nullptr) return;
  const unsigned char* data[kMaxLanes];
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    data[l] = lanes_[l].busy && lanes_[l].blocks > 0 ? lanes_[l].at : any;
  }
  set_.AdvanceHolding(data, blocks, held);
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    Lane& lane = lanes_[l];
    if (!lane.busy || (held >> l & 1) != 0) continue;
    lane.at += blocks * set_.Block();
    lane.blocks -= blocks;
    if (lane.blocks > 0 || !lane.padded) continue;
    DigestBytes digest;
    digest.size = set_.Family().digest;
    set_.Finish(l, digest.bytes);
    const size_t id = lane.id;
    Free(lane);
    told_(id, AheadResult::kLine, digest);
  }
}

void LaneHasher::LeaveAll() {
  for (size_t l = 0; l < set_.Lanes(); ++l) {
    Lane& lane = lanes_[l];
    if (!lane.busy) continue;
    const size_t id = lane.id;
    Free(lane);
    told_(id, AheadResult::kInTurn, DigestBytes{});
  }
}

void LaneHasher::Single(Lane& lane, const PathStatus& status) {
  AheadFile file = lane.file;
  const size_t id = lane.id;
  const bool read = lane.read > 0;
  lane.file.fd = -1;  // handed over
  Free(lane);
  DigestBytes digest;
  AheadResult result = AheadResult::kInTurn;
  // From its start: a file none of whose bytes was read is there already
  // (100,000 empty files: a seek each cost 1.1x the time).
  if (!read || disk_.Seek(file.fd, 0)) {
    file.status = status;
    result = single_.DigestAhead(file, digest);
  } else {
    // Its turn opens it again.
    disk_.Close(file.fd);
  }
  told_(id, result, digest);
}

void LaneHasher::Free(Lane& lane) {
  if (lane.file.fd >= 0) disk_.Close(lane.file.fd);
  lane.file.fd = -1;
  lane.busy = false;
  lane.blocks = 0;
  lane.short_of = 0;
  lane.padded = false;
  --busy_;
}

}  // namespace hashsum
