// SPDX-License-Identifier: Apache-2.0
// The operands of a digest run made ready to search: those without
// wildcards looked up as written, the others cut into pieces and merged into
// one tree of pieces; and the matching of one directory entry against the
// pieces that search its directory. Shared by the two ways of expanding
// them, a whole list at once (file_list.h) and a stream in order
// (path_stream.h).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expand/match.h"
#include "platform/disk.h"

namespace hashsum {

// One directory level per "/" after the first wildcard; the expansion is
// iterative, so the cap bounds work, not stack depth.
inline constexpr size_t kMaxLevels = 10000;

// CleanPath(dir + "/" + name) for a `dir` that CleanPath produced, without
// re-parsing the whole path at every level of a deep operand.
std::string JoinClean(const std::string& dir, std::string_view name);

// One piece of an operand, between two "/", in the tree of every operand's
// pieces: the operands that start from one directory share a root, and
// those that begin with the same pieces share them ("a/*/x" and "a/*/y"
// match "*" once per entry).
struct Piece {
  std::string_view text;
  NamePattern pattern;
  bool last = false;           // an operand ends with it
  std::vector<uint32_t> next;  // the pieces after it
};

class PieceTree {
 public:
  // Adds a wildcard operand; one that is malformed, has an empty piece or
  // needs kMaxLevels levels or more adds nothing. `text` must outlive the
  // tree.
  void AddOperand(std::string_view text);
  const Piece& operator[](uint32_t n) const { return pieces_[n]; }
  // Each directory operands start from, as written, and the piece that
  // holds their first pieces as its `next`.
  const std::map<std::string, uint32_t>& Roots() const { return roots_; }

 private:
  std::vector<Piece> pieces_;
  std::map<std::string, uint32_t> roots_;
};

// A path with what its listing or status query told of it.
struct Match {
  std::string path;
  FileKind kind;
};

// The operands as read: those without wildcards that exist (as written,
// not normalised, a dangling link included), in operand order, and the tree
// of the others' pieces. `error`: the errno of a status query that failed
// for want of memory (then nothing else is set).
struct Operands {
  std::vector<Match> named;
  PieceTree tree;
  int error = 0;
};
Operands ReadOperands(const std::vector<std::string>& args, Disk& disk);

// What one entry of a searched directory comes to, by the pieces its
// directory is searched with.
struct EntryMatch {
  bool ends = false;            // an operand ends with it: it is a match
  std::vector<uint32_t> after;  // the pieces to search it with, if it is a directory
  bool Any() const { return ends || !after.empty(); }
};
void MatchEntry(const PieceTree& tree, std::span<const uint32_t> pieces, std::string_view name,
                EntryMatch& m);

// Whether the entry at `path`, of the kind its listing told, is a directory
// to search: the listing tells most, a link's target only its status query
// (whose failure for want of memory sets `*failure`).
bool IsDirectoryToSearch(Disk& disk, const std::string& path, FileKind kind, int* failure);

}  // namespace hashsum
