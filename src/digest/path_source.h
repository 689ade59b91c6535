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
  // Every path not yet given, at once (a stream lists all the folders it
  // has left), valid while the source lives; `kinds` may be empty.
  struct Rest {
    std::span<const std::string> paths;
    std::span<const FileKind> kinds;
  };
  virtual Rest TakeRest() = 0;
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
  Rest TakeRest() override {
    const size_t from = next_;
    next_ = paths_.size();
    return {paths_.subspan(from), kinds_.subspan(from < kinds_.size() ? from : kinds_.size())};
  }

 private:
  std::span<const std::string> paths_;
  std::span<const FileKind> kinds_;
  size_t next_ = 0;
};

}  // namespace hashsum
