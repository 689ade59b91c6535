// The file-system services the program uses, behind one narrow interface so
// that tests can fake failures the real system rarely shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hashsum {

struct PathStatus {
  bool ok = false;  // the query succeeded
  bool is_dir = false;
  bool is_regular = false;
  uint64_t size = 0;    // in bytes, for a regular file
  uint64_t device = 0;  // with `inode`, which file it is
  uint64_t inode = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Status of a path, following symbolic links.
  virtual PathStatus Stat(const std::string& path) = 0;
  // Status of a path itself; a dangling symbolic link succeeds.
  virtual PathStatus LStat(const std::string& path) = 0;
  // Appends the entry names of a directory, "." and ".." left out, in the
  // order the system lists them. False when the directory cannot be opened;
  // when listing fails part-way the names read so far are kept and it is true.
  virtual bool ReadDir(const std::string& path, std::vector<std::string>* names) = 0;

  // Opens read-only with close-on-exec, repeated after EINTR. -1 on failure.
  virtual int OpenRead(const std::string& path) = 0;
  // The same without waiting: for a file believed to be regular, opened before
  // its turn, so that one replaced by a named pipe meanwhile cannot block.
  virtual int OpenReadNoWait(const std::string& path) = 0;
  // Status of an open file.
  virtual PathStatus FStat(int fd) = 0;
  // Reads up to `size` bytes, repeated after EINTR: the count, 0 at the end
  // of the data, -1 on an error.
  virtual long Read(int fd, void* buf, size_t size) = 0;
  // Closes once; the result does not matter to any caller.
  virtual void Close(int fd) = 0;

  // Creates the hard link `link` to the file `target` (a symbolic link
  // target is followed), repeated after EINTR; never replaces `link`.
  virtual bool HardLink(const std::string& target, const std::string& link) = 0;
};

// The real file system.
Disk& SystemDisk();

}  // namespace hashsum
