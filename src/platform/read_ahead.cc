#include "platform/read_ahead.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/cpus.h"

namespace hashsum {

namespace {

// Sizes chosen by measurement (docs/benchmarks.md, "Standard input"): a
// pipe gives at most 64 KiB per read, so a slot takes a few reads to fill and
// a hand-over between the threads is rare next to the reads themselves.
constexpr size_t kInlineChunk = 128 * 1024;
constexpr size_t kSlotSize = 256 * 1024;
constexpr size_t kSlots = 4;

enum class InlineEnd { kEndOfData, kReadError, kAheadPays };

// Reads on the calling thread until the end of the data, an error, or a
// chunk after which `ahead_pays()` holds.
InlineEnd ReadInline(Disk& disk, int fd, const std::function<void(std::string_view)>& consume,
                     const std::function<bool()>& ahead_pays) {
  // Not zeroed: a tiny input touches one page of it, not all of them.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kInlineChunk);
  for (;;) {
    const long n = disk.Read(fd, buffer.get(), kInlineChunk);
    if (n < 0) return InlineEnd::kReadError;
    if (n == 0) return InlineEnd::kEndOfData;
    consume(std::string_view(buffer.get(), static_cast<size_t>(n)));
    if (ahead_pays && ahead_pays()) return InlineEnd::kAheadPays;
  }
}

enum class SlotEnd { kMore, kEndOfData, kReadError };

struct Slot {
  size_t size = 0;
  SlotEnd end = SlotEnd::kMore;
};

// Slots are filled and emptied in turn: slot k % kSlots holds the k-th chunk.
// `filled` and `emptied` count chunks; the reader stays at most kSlots ahead.
class Ring {
 public:
  Ring() : storage_(std::make_unique_for_overwrite<char[]>(kSlots * kSlotSize)) {}

  char* Buffer(size_t k) { return storage_.get() + (k % kSlots) * kSlotSize; }

  // Reader side.
  void WaitForFree(size_t k) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return k - emptied_ < kSlots; });
  }
  void Publish(size_t k, Slot slot) {
    {
      std::lock_guard lock(mutex_);
      slots_[k % kSlots] = slot;
      filled_ = k + 1;
    }
    ready_.notify_one();
  }

  // Consumer side.
  Slot WaitForFilled(size_t k) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return filled_ > k; });
    return slots_[k % kSlots];
  }
  void Release(size_t k) {
    {
      std::lock_guard lock(mutex_);
      emptied_ = k + 1;
    }
    freed_.notify_one();
  }

 private:
  std::unique_ptr<char[]> storage_;
  std::mutex mutex_;
  std::condition_variable ready_, freed_;
  Slot slots_[kSlots];
  size_t filled_ = 0;
  size_t emptied_ = 0;
};

// Fills slots until the end of the data or a read error, which ends the
// last slot it published.
void FillRing(Disk& disk, int fd, Ring& ring) {
  for (size_t k = 0;; ++k) {
    ring.WaitForFree(k);
    char* buffer = ring.Buffer(k);
    Slot slot;
    while (slot.size < kSlotSize) {
      const long n = disk.Read(fd, buffer + slot.size, kSlotSize - slot.size);
      if (n <= 0) {
        slot.end = n == 0 ? SlotEnd::kEndOfData : SlotEnd::kReadError;
        break;
      }
      slot.size += static_cast<size_t>(n);
    }
    ring.Publish(k, slot);
    if (slot.end != SlotEnd::kMore) return;
  }
}

}  // namespace

bool ReadToEnd(Disk& disk, int fd, Reading reading,
               const std::function<void(std::string_view)>& consume,
               const std::function<bool()>& ahead_pays) {
  const InlineEnd end =
      ReadInline(disk, fd, consume, reading == Reading::kReadAhead ? ahead_pays : nullptr);
  if (end != InlineEnd::kAheadPays) return end == InlineEnd::kEndOfData;
  Ring ring;
  std::thread reader;
  try {
    reader = std::thread(FillRing, std::ref(disk), fd, std::ref(ring));
  } catch (const std::system_error&) {
    return ReadInline(disk, fd, consume, nullptr) == InlineEnd::kEndOfData;
  }
  bool ok = true;
  for (size_t k = 0;; ++k) {
    const Slot slot = ring.WaitForFilled(k);
    if (slot.end == SlotEnd::kReadError) {
      ok = false;
      break;
    }
    if (slot.size > 0) consume(std::string_view(ring.Buffer(k), slot.size));
    if (slot.end == SlotEnd::kEndOfData) break;
    ring.Release(k);
  }
  // The reader has published its last slot, so it is ending.
  reader.join();
  return ok;
}

Reading ReadingForThisProcess() {
  return UsableCpuCount() > 1 ? Reading::kReadAhead : Reading::kInline;
}

}  // namespace hashsum
