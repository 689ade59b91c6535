// SPDX-License-Identifier: Apache-2.0
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/disk.h"
#include "platform/output.h"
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
          ChangeTime(st)};
}

// mincore's address and vector types differ between systems (void* or
// char*, unsigned char or char): taken from its declaration.
template <typename Address, typename Vector>
int CallMincore(int (*mincore)(Address, size_t, Vector*), char* bytes, size_t length,
                unsigned char* resident) {
  return mincore(static_cast<Address>(static_cast<void*>(bytes)), length,
                 reinterpret_cast<Vector*>(resident));
}

// How much of a stretch of an open file the system holds in memory, told
// by a mapping of it that is never touched: where the system has no query
// of its own (mincore is on every system here). Asked a stretch of pages at
// a time, into a vector on the stack: a thread digesting a file allocates
// nothing.
Residency MappedResidency(int fd, uint64_t offset, uint64_t length) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  if (length == 0 || length > SIZE_MAX - (offset - start)) return Residency::kUnknown;
  const auto size = static_cast<size_t>(offset - start + length);
  void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (bytes == MAP_FAILED) return Residency::kUnknown;
  unsigned char resident[256];
  const size_t stretch = sizeof resident * page;
  size_t in = 0, pages = 0;
  for (size_t at = 0; at < size; at += stretch) {
    const size_t part = std::min(stretch, size - at);
    if (CallMincore(&::mincore, static_cast<char*>(bytes) + at, part, resident) != 0) {
      ::munmap(bytes, size);
      return Residency::kUnknown;
    }
    for (size_t i = 0; i < (part + page - 1) / page; ++i, ++pages) in += resident[i] & 1u;
  }
  ::munmap(bytes, size);
  return in == 0 ? Residency::kNone : in == pages ? Residency::kAll : Residency::kSome;
}

OpenResult OpenWithFlags(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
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

  int ReadDir(const std::string& path,
              const std::function<void(std::string_view)>& visit) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno;
    // Closed however the visitor leaves, an exception included.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) return errno;  // 0 at the end
      const char* n = entry->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      visit(n);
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
    ssize_t n;
    do {
      n = ::read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }

  long ReadWaiting(int fd, void* buf, size_t size) override {
    for (;;) {
      const long n = Read(fd, buf, size);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
      // Readable, at its end, or failed: the next read tells which.
      if (WaitUntilReady(fd, POLLIN) != 0) return -1;
    }
  }

  void WillRead([[maybe_unused]] int fd, [[maybe_unused]] uint64_t offset,
                [[maybe_unused]] uint64_t length) override {
#ifdef POSIX_FADV_WILLNEED
    // Advice only: whether the system takes it changes nothing.
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
#endif
  }

  Residency InMemory(int fd, uint64_t offset, uint64_t length) override {
    const Residency told = SystemResidency(fd, offset, length);
    return told != Residency::kUnknown ? told : MappedResidency(fd, offset, length);
  }

  std::vector<std::unique_ptr<DirectReads>> NewDirectReads(
      std::span<const ReaderShape> shapes) override {
    return NewSystemDirectReads(shapes);
  }

  bool Seek(int fd, uint64_t offset) override {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
  }

  void Close(int fd) override { ::close(fd); }

  bool HardLink(const std::string& target, const std::string& link) override {
    int rc;
    do {
      rc = ::linkat(kWorkingDirectory, target.c_str(), kWorkingDirectory, link.c_str(),
                    AT_SYMLINK_FOLLOW);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }
};

}  // namespace

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace hashsum
