// The digest of files, one result line each.
#pragma once

#include <memory>
#include <string>

#include "digest/digest_state.h"
#include "platform/disk.h"
#include "platform/output.h"

namespace hashsum {

// Digests files one after another with one read buffer and one digest
// context for the whole run, so a file costs no allocation.
class FileHasher {
 public:
  FileHasher(const HashName& hash, Disk& disk, LineSink& out);

  // Prints "hex  path\n" for a file that opens and is not a directory. A file
  // that cannot be opened, a directory, and a file whose reading fails
  // part-way (its digest would not be the file's) print nothing. Returns 0,
  // or the errno of an open that failed for want of descriptors or memory
  // (IsProcessFailure), which the caller is to end the run on.
  int FileHash(const std::string& path);

  static constexpr size_t kBufferSize = 8192;

 private:
  // Digests the open file into state_; false on a read error.
  bool DigestOpenFile(int fd);

  DigestState state_;
  Disk& disk_;
  LineSink& out_;
  std::unique_ptr<char[]> buffer_;
  std::string line_;
};

}  // namespace hashsum
