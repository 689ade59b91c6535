// SPDX-License-Identifier: Apache-2.0
// The expansion of the operands as a stream: path by path, in the order of
// GetFileList's list, each folder listed when the stream reaches it, so that
// the first paths can be digested before the last folders are listed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expand/file_list.h"
#include "expand/operands.h"
#include "platform/disk.h"

namespace hashsum {

class PathStream {
 public:
  // Reads the operands (their status queries) and lists nothing yet.
  // `args` must outlive the stream. A large folder's entries are sorted on
  // up to `threads` threads.
  PathStream(const std::vector<std::string>& args, Disk& disk, int threads = 1);

  // Whether folders are listed as the stream goes: where every wildcard
  // operand starts from one folder, as written. Operands that start from
  // several may reach one folder by several routes, which only the whole
  // list lists once: the stream then makes that list (ListOperands) before
  // its first path.
  bool Streamable() const { return streamable_; }

  // The next path of the list and its kind; false at its end, or on a
  // failure of the process (Error()), after which it gives nothing.
  bool Next(Match& out);
  // 0, or the errno (EMFILE, ENFILE, ENOMEM) of a listing or status query
  // that failed for want of descriptors or memory.
  int Error() const { return error_; }
  // Whether the next Next lists a folder before it gives a path (or ends).
  bool NextLists() const;

 private:
  // One entry of a listed folder, in the order its paths come: a match
  // ("name"), or a folder to search ("name/", all its paths after the name
  // and before any other that sorts after "name/").
  struct Item {
    std::string key;  // the name, and "/" for a folder to search
    FileKind kind;
    std::vector<uint32_t> pieces;  // a folder's: what to search it with
  };
  // A folder being streamed: how much of path_ is its normalised path (the
  // folders on the way down share one buffer, so that a path of 10,000
  // levels is held once, not once per level), and its entries in order.
  struct Frame {
    size_t length;
    std::vector<Item> items;
    size_t next = 0;
  };

  // Makes path_ the path of `name` in the folder whose path is the first
  // `length` bytes of path_.
  void Descend(size_t length, std::string_view name);
  // Lists `dir` (as given to the disk; path_ is its normalised path, empty
  // for ".") with `pieces` onto the stack; false on a failure of the
  // process.
  bool Enter(const std::string& dir, const std::vector<uint32_t>& pieces);
  // The next match below the folders entered; false when there is none.
  bool NextFound(Match& out);

  Disk& disk_;
  Operands operands_;
  bool streamable_ = true;
  const int threads_;
  int error_ = 0;
  std::vector<Frame> stack_;
  std::string path_;          // the path of the folder being listed, or of the last path given
  size_t named_next_ = 0;     // operands_.named, sorted: the next to give
  bool found_ready_ = false;  // found_ holds the next match below, not yet given
  bool found_end_ = false;    // none is left below
  Match found_;
  FileList list_;  // where not Streamable()
  size_t list_next_ = 0;
};

}  // namespace hashsum
