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
#include <vector>

#include "platform/direct_reads.h"

namespace hashsum {

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

struct Request {
  iocb control;
  uint64_t wanted = 0;  // bytes of the file's up to `end`
  long result = 0;
  bool sent = false;  // and not yet known to be finished
  bool done = false;
};

// What a set of readers shares: one request queue, one allocation of
// buffers, and every reader's requests, which a reader waiting on the queue
// may learn the end of for another.
struct Shared {
  Shared(aio_context_t request_queue, char* buffers, size_t request_count)
      : queue(request_queue), bytes(buffers), requests(request_count) {}
  ~Shared() {
    // Waits for any request still in flight.
    ::syscall(SYS_io_destroy, queue);
    // A request that could not be waited for keeps the buffers: never freed
    // rather than written after.
    if (!lost) std::free(bytes);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  aio_context_t queue;
  char* bytes;
  std::vector<Request> requests;
  bool lost = false;
};

class LinuxDirectReads final : public DirectReads {
 public:
  // A reader of the set whose buffers start at `buffers` and whose requests
  // start at `first_request` of the shared ones.
  LinuxDirectReads(std::shared_ptr<Shared> shared, char* buffers, size_t first_request,
                   ReaderShape shape)
      : shared_(std::move(shared)),
        buffers_(buffers),
        block_(shape.block),
        first_request_(first_request),
        depth_(shape.depth) {}
  ~LinuxDirectReads() override { Stop(); }

  bool Start(int fd, uint64_t offset, uint64_t end) override {
    // Buffers given up for lost (Stop) are never used again.
    if (offset % kAlign != 0 || buffers_ == nullptr) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return false;
    fd_ = fd;
    flags_ = flags;
    next_ = offset;
    end_ = end;
    first_ = 0;
    in_flight_ = 0;
    handed_out_ = false;
    failed_ = false;
    while (in_flight_ < depth_ && next_ < end_ && Submit()) {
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
    Request& request = At(first_);
    while (!request.done) {
      if (!Reap()) return Fail();
    }
    // Past `end` the file has grown: those bytes are the caller's to read.
    // Short of it, it has shrunk, or the read failed.
    if (request.result < 0 || static_cast<uint64_t>(request.result) < request.wanted) {
      return Fail();
    }
    *bytes = Buffer(first_);
    first_ = (first_ + 1) % depth_;
    --in_flight_;
    handed_out_ = true;
    return static_cast<long>(request.wanted);
  }

  bool Stop() override {
    if (fd_ < 0) return true;
    for (int slot = 0; slot < depth_; ++slot) {
      Request& request = At(slot);
      while (request.sent && Reap()) {
      }
      if (request.sent) {
        shared_->lost = true;
        buffers_ = nullptr;
      }
    }
    in_flight_ = 0;
    handed_out_ = false;
    const bool restored = ::fcntl(fd_, F_SETFL, flags_) == 0;
    fd_ = -1;
    return restored;
  }

 private:
  Request& At(int slot) { return shared_->requests[first_request_ + static_cast<size_t>(slot)]; }
  char* Buffer(int slot) const { return buffers_ + static_cast<size_t>(slot) * block_; }

  // Sends the request for the bytes at `next_` into the slot after the last
  // one in flight.
  bool Submit() {
    const int slot = (first_ + in_flight_) % depth_;
    Request& request = At(slot);
    request = Request{};
    request.wanted = std::min<uint64_t>(block_, end_ - next_);
    request.control.aio_fildes = static_cast<__u32>(fd_);
    request.control.aio_lio_opcode = IOCB_CMD_PREAD;
    request.control.aio_buf = reinterpret_cast<uintptr_t>(Buffer(slot));
    // Whole blocks of the device; a file's last one reads short.
    request.control.aio_nbytes = (request.wanted + kAlign - 1) / kAlign * kAlign;
    request.control.aio_offset = static_cast<__s64>(next_);
    request.control.aio_data = first_request_ + static_cast<size_t>(slot);
    iocb* list[] = {&request.control};
    long sent;
    do {
      sent = ::syscall(SYS_io_submit, shared_->queue, 1, list);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) return false;
    request.sent = true;
    next_ += request.wanted;
    ++in_flight_;
    return true;
  }

  // Waits for at least one request of the queue to finish, this reader's
  // or another's: each finished request is marked where its reader looks.
  bool Reap() {
    io_event events[8];
    long got;
    do {
      got = ::syscall(SYS_io_getevents, shared_->queue, 1, 8, events, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (long i = 0; i < got; ++i) {
      Request& request = shared_->requests[static_cast<size_t>(events[i].data)];
      request.result = static_cast<long>(events[i].res);
      request.sent = false;
      request.done = true;
    }
    return true;
  }

  long Fail() {
    failed_ = true;
    return -1;
  }

  std::shared_ptr<Shared> shared_;
  char* buffers_;
  size_t block_;
  size_t first_request_;  // this reader's first in shared_->requests
  int depth_;
  int fd_ = -1;
  int flags_ = 0;
  uint64_t next_ = 0;  // where the next request starts
  uint64_t end_ = 0;
  int first_ = 0;      // the slot of the oldest request in flight
  int in_flight_ = 0;  // requested and not handed out
  bool handed_out_ = false;
  bool failed_ = false;
};

}  // namespace

std::vector<std::unique_ptr<DirectReads>> NewSystemDirectReads(
    std::span<const ReaderShape> shapes) {
  std::vector<std::unique_ptr<DirectReads>> readers;
  size_t each_bytes = 0, requests = 0;
  for (const ReaderShape& shape : shapes) {
    if (shape.depth <= 0 || shape.block == 0 || shape.block % DirectReads::kAlign != 0) {
      return readers;
    }
    each_bytes += shape.block * static_cast<size_t>(shape.depth);
    requests += static_cast<size_t>(shape.depth);
  }
  if (requests == 0) return readers;
  const size_t bytes = (each_bytes + kLargePage - 1) / kLargePage * kLargePage;
  aio_context_t queue = 0;
  if (::syscall(SYS_io_setup, static_cast<long>(requests), &queue) != 0) return readers;
  void* buffers = nullptr;
  if (::posix_memalign(&buffers, kLargePage, bytes) != 0) {
    ::syscall(SYS_io_destroy, queue);
    return readers;
  }
#ifdef MADV_HUGEPAGE
  // In large pages where the system has them: a request is then one
  // stretch of memory for the device, not hundreds of pages to pin and list
  // (a cold 1 GiB file, SHA-256: 0.71 s against 0.75 s in small pages; 1,024
  // cold files of 1 MiB read whole: 0.38-0.41 s against 0.44-0.50).
  ::madvise(buffers, bytes, MADV_HUGEPAGE);
#endif
  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>(queue, static_cast<char*>(buffers), requests);
  } catch (const std::bad_alloc&) {
    ::syscall(SYS_io_destroy, queue);
    std::free(buffers);
    return readers;
  }
  try {
    char* next_buffer = static_cast<char*>(buffers);
    size_t next_request = 0;
    for (const ReaderShape& shape : shapes) {
      readers.push_back(
          std::make_unique<LinuxDirectReads>(shared, next_buffer, next_request, shape));
      next_buffer += shape.block * static_cast<size_t>(shape.depth);
      next_request += static_cast<size_t>(shape.depth);
    }
  } catch (const std::bad_alloc&) {
    readers.clear();
  }
  return readers;
}

}  // namespace hashsum
