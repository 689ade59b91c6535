// SPDX-License-Identifier: Apache-2.0
// Linux: O_DIRECT set on the open descriptor, and the kernel's own
// asynchronous reads (io_submit), which are asynchronous for O_DIRECT on the
// common file systems. Called through syscall(): the C library has no
// wrappers for them, and no other library is needed.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/direct_reads.h"

namespace hashsum {

namespace {

// Two requests of 2 MiB, each buffer a large page: the device stays ahead
// of any digest here, and each request costs a system call and a signal to
// the device (about 70 us on this virtual machine), so fewer, larger ones
// pay. A cold 1 GiB file, SHA-256, best of 5 (alternating): 2 x 2 MiB
// 706-722 ms, 2 x 1 MiB 719-735, 3 x 2 MiB 722, 2 x 4 MiB 706 (twice the
// memory a thread holds), 3 or 4 x 1 MiB 721-735; small pages 752.
constexpr size_t kBlock = 2 * 1024 * 1024;
constexpr int kDepth = 2;
constexpr size_t kLargePage = 2 * 1024 * 1024;

class LinuxDirectReads final : public DirectReads {
 public:
  LinuxDirectReads(aio_context_t context, char* buffers) : context_(context), buffers_(buffers) {}
  ~LinuxDirectReads() override {
    Stop();
    ::syscall(SYS_io_destroy, context_);
    std::free(buffers_);
  }

  bool Start(int fd, uint64_t offset, uint64_t end) override {
    // A buffer given up for lost (Stop) is never used again.
    if (offset % kAlign != 0 || buffers_ == nullptr) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return false;
    fd_ = fd;
    flags_ = flags;
    next_ = offset;
    end_ = end;
    first_ = 0;
    in_flight_ = 0;
    unreaped_ = 0;
    handed_out_ = false;
    failed_ = false;
    while (in_flight_ < kDepth && next_ < end_ && Submit()) {
    }
    if (in_flight_ == 0 && next_ < end_) {
      Stop();  // the first request refused: as if never started
      return false;
    }
    return true;
  }

  long Next(const char** bytes) override {
    if (failed_) return -1;
    // The bytes handed out last are used by now: their buffer takes the
    // next request, so that the device is never more than one request short.
    if (handed_out_) {
      handed_out_ = false;
      if (next_ < end_ && !Submit()) return Fail();
    }
    if (in_flight_ == 0) return 0;
    Request& request = requests_[first_];
    while (!request.done) {
      if (!Reap()) return Fail();
    }
    // Past `end` the file has grown: those bytes are the caller's to read.
    // Short of it, it has shrunk, or the read failed.
    if (request.result < 0 || static_cast<uint64_t>(request.result) < request.wanted) {
      return Fail();
    }
    *bytes = Buffer(first_);
    first_ = (first_ + 1) % kDepth;
    --in_flight_;
    handed_out_ = true;
    return static_cast<long>(request.wanted);
  }

  bool Stop() override {
    if (fd_ < 0) return true;
    while (unreaped_ > 0 && Reap()) {
    }
    // A request that cannot be waited for keeps its buffer: never freed
    // (see the destructor) rather than written after.
    if (unreaped_ > 0) buffers_ = nullptr;
    in_flight_ = 0;
    handed_out_ = false;
    const bool restored = ::fcntl(fd_, F_SETFL, flags_) == 0;
    fd_ = -1;
    return restored;
  }

 private:
  struct Request {
    iocb control;
    uint64_t wanted = 0;  // bytes of the file's up to `end`
    long result = 0;
    bool done = false;
  };

  char* Buffer(int slot) const { return buffers_ + static_cast<size_t>(slot) * kBlock; }

  // Sends the request for the bytes at `next_` into the slot after the last
  // one in flight.
  bool Submit() {
    const int slot = (first_ + in_flight_) % kDepth;
    Request& request = requests_[slot];
    request = Request{};
    request.wanted = std::min<uint64_t>(kBlock, end_ - next_);
    request.control.aio_fildes = static_cast<__u32>(fd_);
    request.control.aio_lio_opcode = IOCB_CMD_PREAD;
    request.control.aio_buf = reinterpret_cast<uintptr_t>(Buffer(slot));
    // Whole blocks of the device; a file's last one reads short.
    request.control.aio_nbytes = (request.wanted + kAlign - 1) / kAlign * kAlign;
    request.control.aio_offset = static_cast<__s64>(next_);
    request.control.aio_data = static_cast<__u64>(slot);
    iocb* list[] = {&request.control};
    long sent;
    do {
      sent = ::syscall(SYS_io_submit, context_, 1, list);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) return false;
    next_ += request.wanted;
    ++in_flight_;
    ++unreaped_;
    return true;
  }

  // Waits for at least one request to finish.
  bool Reap() {
    io_event events[kDepth];
    long got;
    do {
      got = ::syscall(SYS_io_getevents, context_, 1, kDepth, events, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (long i = 0; i < got; ++i) {
      Request& request = requests_[static_cast<size_t>(events[i].data)];
      request.result = static_cast<long>(events[i].res);
      request.done = true;
      --unreaped_;
    }
    return true;
  }

  long Fail() {
    failed_ = true;
    return -1;
  }

  aio_context_t context_;
  char* buffers_;
  Request requests_[kDepth];
  int fd_ = -1;
  int flags_ = 0;
  uint64_t next_ = 0;  // where the next request starts
  uint64_t end_ = 0;
  int first_ = 0;      // the slot of the oldest request in flight
  int in_flight_ = 0;  // requested and not handed out
  int unreaped_ = 0;   // requested and not known to be finished
  bool handed_out_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<DirectReads> NewSystemDirectReads() {
  aio_context_t context = 0;
  if (::syscall(SYS_io_setup, kDepth, &context) != 0) return nullptr;
  void* buffers = nullptr;
  if (::posix_memalign(&buffers, kLargePage, kDepth * kBlock) != 0) {
    ::syscall(SYS_io_destroy, context);
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // In large pages where the system has them: a request is then one
  // stretch of memory for the device, not hundreds of pages to pin and list
  // (a cold 1 GiB file, SHA-256: 0.71 s against 0.75 s in small pages).
  ::madvise(buffers, kDepth * kBlock, MADV_HUGEPAGE);
#endif
  auto* reads = new (std::nothrow) LinuxDirectReads(context, static_cast<char*>(buffers));
  if (reads == nullptr) {
    ::syscall(SYS_io_destroy, context);
    std::free(buffers);
  }
  return std::unique_ptr<DirectReads>(reads);
}

}  // namespace hashsum
