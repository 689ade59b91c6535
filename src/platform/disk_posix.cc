// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/disk.h"
#include "platform/output.h"
#include "platform/retry.h"
#include "platform/system.h"

namespace hashsum {

namespace {

// The *at calls' "relative to the working directory": an int where they
// take one, though some systems define it unsigned (illumos: 0xffd19553).
constexpr int kWorkingDirectory = static_cast<int>(AT_FDCWD);

PathStatus FromStat(int rc, const struct stat& st) {
  if (rc != 0) return {.error = errno};
  return {true,
          S_ISDIR(st.st_mode),
          S_ISREG(st.st_mode),
          static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          ModificationTime(st)};
}

// The kind the listing tells, where its entries carry one (illumos's do
// not): a status query saved per entry.
FileKind KindOf([[maybe_unused]] const dirent& entry) {
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_DIR:
      return FileKind::kDirectory;
    case DT_REG:
      return FileKind::kRegular;
    case DT_LNK:
    case DT_UNKNOWN:
      return FileKind::kUnknown;
    default:
      return FileKind::kOther;
  }
#else
  return FileKind::kUnknown;
#endif
}

OpenResult OpenWithFlags(const std::string& path, int flags) {
  const int fd = RetryInterrupted([&] { return ::open(path.c_str(), flags); });
  return {fd, fd < 0 ? errno : 0};
}

class PosixDisk final : public Disk {
 public:
  PathStatus Stat(const std::string& path) override {
    struct stat st;
    return FromStat(::stat(path.c_str(), &st), st);
  }

  PathStatus LStat(const std::string& path) override {
    struct stat st;
    return FromStat(::lstat(path.c_str(), &st), st);
  }

  int ReadDir(const std::string& path, const DirVisitor& visit) override {
    // O_DIRECTORY: a pipe or a device in the place of a folder is not
    // opened (a tape rewinds, a pipe waits), the open fails at once.
    const int fd = RetryInterrupted(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NONBLOCK); });
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    // Closed however the visitor leaves, an exception included.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) return errno;  // 0 at the end
      const char* n = entry->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      visit(n, KindOf(*entry));
    }
  }

  OpenResult OpenRead(const std::string& path) override {
    return OpenWithFlags(path, O_RDONLY | O_CLOEXEC);
  }

  OpenResult OpenReadNoWait(const std::string& path) override {
    return OpenWithFlags(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }

  PathStatus FStat(int fd) override {
    struct stat st;
    return FromStat(::fstat(fd, &st), st);
  }

  long Read(int fd, void* buf, size_t size) override {
    return static_cast<long>(RetryInterrupted([&] { return ::read(fd, buf, size); }));
  }

  long ReadIfInMemory(int fd, void* buf, size_t size) override {
    return static_cast<long>(
        RetryInterrupted([&] { return hashsum::ReadIfInMemory(fd, buf, size); }));
  }

  long ReadWaiting(int fd, void* buf, size_t size) override {
    return ReadWhenReady([&] { return Read(fd, buf, size); },
                         [&] { return WaitUntilReady(fd, POLLIN); });
  }

  void WillRead([[maybe_unused]] int fd, [[maybe_unused]] uint64_t offset,
                [[maybe_unused]] uint64_t length) override {
#ifdef POSIX_FADV_WILLNEED
    // Advice only: whether the system takes it changes nothing.
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
#endif
  }

  void WidenPipe([[maybe_unused]] int fd, [[maybe_unused]] size_t bytes) override {
#ifdef F_SETPIPE_SZ
    // Refused for a descriptor that is no pipe, or past the system's limit
    // for this user: a hint all the same.
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#endif
  }

  size_t PipeBytes(int fd) override {
#ifdef F_GETPIPE_SZ
    // Fails for a descriptor that is no pipe.
    const int bytes = ::fcntl(fd, F_GETPIPE_SZ);
    if (bytes > 0) return static_cast<size_t>(bytes);
#endif
    return Disk::PipeBytes(fd);
  }

  bool Seek(int fd, uint64_t offset) override {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
  }

  StatusFacts StatusFactsOf(int fd) override { return FileStatusFacts(fd); }

  int64_t Now() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return NanosecondsOf(now.tv_sec, now.tv_nsec);
  }

  void Sleep(int64_t nanoseconds) override {
    if (nanoseconds <= 0) return;
    // A sleep a signal cut short goes on for what is left.
    timespec wait{static_cast<time_t>(nanoseconds / 1000000000),
                  static_cast<long>(nanoseconds % 1000000000)};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  void Close(int fd) override { ::close(fd); }

  void SeparateDescriptors() override { SeparateDescriptorTable(); }

  bool HardLink(const std::string& target, const std::string& link) override {
    return RetryInterrupted([&] {
             return ::linkat(kWorkingDirectory, target.c_str(), kWorkingDirectory, link.c_str(),
                             AT_SYMLINK_FOLLOW);
           }) == 0;
  }
};

}  // namespace

size_t Disk::PipeBytes(int) { return DefaultPipeBytes(); }

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace hashsum
