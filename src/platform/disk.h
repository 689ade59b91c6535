// SPDX-License-Identifier: Apache-2.0
// The file-system services the program uses, behind one narrow interface so
// that tests can fake failures the real system rarely shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hashsum {

// A time of the system's (seconds and nanoseconds since the epoch) as one
// number of nanoseconds. Past 2262 and before 1678 it wraps: two times stay
// equal only where they are (unless 584 years apart), and no sum of times
// near the present overflows, whatever time a file was set to.
inline int64_t NanosecondsOf(int64_t seconds, int64_t nanoseconds) {
  return static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1000000000u +
                              static_cast<uint64_t>(nanoseconds));
}

// An open file, or the errno of the failed open.
struct OpenResult {
  int fd = -1;
  int error = 0;  // set when fd < 0
};

struct PathStatus {
  bool ok = false;  // the query succeeded
  bool is_dir = false;
  bool is_regular = false;
  uint64_t size = 0;    // in bytes, for a regular file
  uint64_t device = 0;  // with `inode`, which file it is
  uint64_t inode = 0;
  int64_t modified = 0;  // when its bytes last changed (NanosecondsOf)
  int error = 0;         // the errno of a failed query
};

// What a directory's listing, or a status query that does not follow
// symbolic links, tells of what a path is, before any status of its target
// is had.
enum class FileKind : uint8_t {
  kUnknown,    // not told (a system whose listing has no types), or a link
  kDirectory,  // a directory itself, no link to one
  kRegular,    // a regular file itself
  kOther,      // a pipe, a device, a socket: not to be opened before its turn
};

// What the status of a file tells of it, on its file system: how its
// modification time is stamped, which is how a change to its bytes shows,
// and whether its size is that of its bytes.
struct StatusFacts {
  // A change made after a status query shows as a new modification time
  // except within this long of the time that query showed, on the clock
  // Disk::Now reads: a coarse stamp leaves two changes in one grain alike.
  // 0: every such change moves it (the system stamps a change made after a
  // query with its fine clock).
  int64_t grain = 0;
  // How far behind Disk::Now the clock of the stamps may be (a clock that
  // moves a tick at a time), so that a stamp's grain ends this much later.
  int64_t lag = 0;
  // What a regular file's size says of its bytes.
  enum class Sizes {
    // Exactly how many it holds, 0 too (the file systems of disks and of
    // memory): a reading that finds more than its status shows saw a change.
    kExact,
    // How many, where it shows some; one that shows none may hold some (a
    // FUSE or network file system's).
    kWhereShown,
    // Nothing: a kernel's own file systems, whose files show 4096 bytes
    // (sysfs) or none (procfs) and hold what they hold.
    kNothing,
  } sizes = Sizes::kWhereShown;
};

using DirVisitor = std::function<void(std::string_view name, FileKind kind)>;

class Disk {
 public:
  virtual ~Disk() = default;

  // Status of a path, following symbolic links.
  virtual PathStatus Stat(const std::string& path) = 0;
  // Status of a path itself; a dangling symbolic link succeeds.
  virtual PathStatus LStat(const std::string& path) = 0;
  // Hands each entry name of a directory, and what the listing tells of
  // its kind, to `visit` as it is read, "." and ".." left out, in the order
  // the system lists them, so that a huge directory is never held whole.
  // The path is followed if it is a symbolic link; what is no directory
  // fails (ENOTDIR) without being opened as anything else. Returns 0, or the
  // errno of the failed open or read; names handed out before a failed read
  // stay handed out.
  virtual int ReadDir(const std::string& path, const DirVisitor& visit) = 0;

  // Opens read-only with close-on-exec, repeated after EINTR.
  virtual OpenResult OpenRead(const std::string& path) = 0;
  // The same without waiting: for a file believed to be regular, opened before
  // its turn, so that one replaced by a named pipe meanwhile, or held under
  // another process's lease, cannot block (the open fails with EAGAIN or
  // EWOULDBLOCK instead). Its reads do not wait either: one that would fails.
  virtual OpenResult OpenReadNoWait(const std::string& path) = 0;
  // Status of an open file.
  virtual PathStatus FStat(int fd) = 0;
  // Reads up to `size` bytes, repeated after EINTR: the count, 0 at the end
  // of the data, -1 on an error.
  virtual long Read(int fd, void* buf, size_t size) = 0;
  // The same, but only what the system holds in memory: -1 with errno
  // EAGAIN where the read would have to wait for the device, so that a
  // reader of several files can go on with another meanwhile. Where the
  // system cannot tell, a plain read.
  virtual long ReadIfInMemory(int fd, void* buf, size_t size) { return Read(fd, buf, size); }
  // The same for a descriptor handed over by another program (standard
  // input), which may have been left non-blocking: a read that would wait
  // for data waits for it instead of failing.
  virtual long ReadWaiting(int fd, void* buf, size_t size) { return Read(fd, buf, size); }
  // A hint, which changes nothing that is read: the bytes [offset, offset +
  // length) of an open regular file will be read soon, so the system may
  // start reading them from the device now. Where there is no such hint, it
  // does nothing.
  virtual void WillRead(int fd, uint64_t offset, uint64_t length) = 0;
  // A hint, which changes nothing that is read: where `fd` is a pipe, it is
  // to hold up to `bytes`, so that its writer and a reader as quick as it
  // wake each other once per that much rather than per 64 KiB (each wake-up
  // of a thread on another processor costs an interrupt). Where there is no
  // such request, or it is refused, nothing changes.
  virtual void WidenPipe([[maybe_unused]] int fd, [[maybe_unused]] size_t bytes) {}
  // What the pipe at `fd` holds (as the system tells it, or by default): a
  // read that brings this much found it full, its writer ahead of the reader.
  virtual size_t PipeBytes(int fd);
  // Moves the descriptor's offset, for reading a file again from its start;
  // false on a failure.
  virtual bool Seek([[maybe_unused]] int fd, [[maybe_unused]] uint64_t offset) { return false; }
  // What the status of the open file `fd` tells of it, on its file system.
  virtual StatusFacts StatusFactsOf(int fd) = 0;
  // The clock the system stamps file times from, in nanoseconds since the
  // epoch.
  virtual int64_t Now() = 0;
  // Sleeps for `nanoseconds`, by a clock no one sets.
  virtual void Sleep(int64_t nanoseconds) = 0;
  // Closes once; the result does not matter to any caller.
  virtual void Close(int fd) = 0;
  // The calling thread, one of several that open and close files at once,
  // gets descriptors of its own where the system can (SeparateDescriptorTable
  // in platform/system.h), so that their opens and closes do not wait on
  // each other: from then on it uses only what it opens itself, and the
  // standard three.
  virtual void SeparateDescriptors() {}

  // Creates the hard link `link` to the file `target` (a symbolic link
  // target is followed), repeated after EINTR; never replaces `link`.
  virtual bool HardLink(const std::string& target, const std::string& link) = 0;
};

// The real file system.
Disk& SystemDisk();

}  // namespace hashsum
