// SPDX-License-Identifier: Apache-2.0
// Where the paths of a digest run come from, in list order: a list made
// whole beforehand, or a stream that lists folders as it goes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/disk.h"

namespace hashsum {

class PathSource {
 public:
  virtual ~PathSource() = default;

  // The next path, valid until the next call, and what its listing told of
  // its kind; nullptr at the end, or once the source failed (Error()).
  virtual const std::string* Next(FileKind& kind) = 0;
  // Whether the next call may take a while: a folder is listed first.
  virtual bool NextLists() const { return false; }
  // 0, or the errno of a failure of the process that ended the source
  // before its end (descriptors or memory exhausted).
  virtual int Error() const { return 0; }
};

// A list made whole beforehand.
class ListSource final : public PathSource {
 public:
  ListSource(std::span<const std::string> paths, std::span<const FileKind> kinds)
      : paths_(paths), kinds_(kinds) {}
  const std::string* Next(FileKind& kind) override {
    if (next_ == paths_.size()) return nullptr;
    kind = next_ < kinds_.size() ? kinds_[next_] : FileKind::kUnknown;
    return &paths_[next_++];
  }

 private:
  std::span<const std::string> paths_;
  std::span<const FileKind> kinds_;
  size_t next_ = 0;
};

}  // namespace hashsum
