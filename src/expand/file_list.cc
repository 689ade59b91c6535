// SPDX-License-Identifier: Apache-2.0
#include "expand/file_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "expand/operands.h"
#include "expand/sort_in_parts.h"
#include "platform/output.h"
#include "text/path_text.h"

namespace hashsum {

namespace {

// A directory to search: its normalised path, when that differs from the
// path given to the disk, and the pieces its entries are matched against.
struct Search {
  std::string clean;
  std::vector<uint32_t> pieces;  // sorted, each once
};

// The directories to search at one depth, keyed by the path given to the
// disk: every route to one of them merges into one listing.
using Level = std::map<std::string, Search>;

void Merge(Level& level, std::string dir, std::string clean, std::span<const uint32_t> pieces) {
  Search& s = level[std::move(dir)];
  if (s.pieces.empty()) s.clean = std::move(clean);
  s.pieces.insert(s.pieces.end(), pieces.begin(), pieces.end());
  std::sort(s.pieces.begin(), s.pieces.end());
  s.pieces.erase(std::unique(s.pieces.begin(), s.pieces.end()), s.pieces.end());
}

// The names between the root (or the working directory) and the end of a
// normalised path: an entry's path is one deeper than its directory's.
size_t DepthOf(const std::string& clean) {
  if (clean == "." || clean == "/") return 0;
  return static_cast<size_t>(std::count(clean.begin(), clean.end(), '/')) + 1 -
         (clean.front() == '/' ? 1 : 0);
}

// The matches. Where several starting directories may reach one path,
// duplicates are dropped whenever the pool has doubled since they last
// were: it never holds more than about twice the distinct paths. From one
// starting directory a path comes once, from the one listing of its
// directory, and the pool is sorted once, at the end (85,000 paths in one
// tree: 0.75x the expansion time of sorting as it grows).

class PathPool {
 public:
  explicit PathPool(bool may_repeat) : may_repeat_(may_repeat) {}
  void Add(std::string path, FileKind kind) {
    matches_.push_back({std::move(path), kind});
    Grew();
  }
  // Takes the matches of another pool.
  void Absorb(PathPool& other) {
    if (matches_.empty()) {
      matches_.swap(other.matches_);
    } else {
      matches_.insert(matches_.end(), std::make_move_iterator(other.matches_.begin()),
                      std::make_move_iterator(other.matches_.end()));
      other.matches_.clear();
    }
    Grew();
  }
  // Sorted on up to `threads` threads, duplicates dropped.
  FileList Take(int threads) {
    SortInParts(matches_, Before, threads);
    Unique();
    FileList list;
    list.paths.reserve(matches_.size());
    list.kinds.reserve(matches_.size());
    for (Match& m : matches_) {
      list.paths.push_back(std::move(m.path));
      list.kinds.push_back(m.kind);
    }
    matches_ = {};
    return list;
  }

 private:
  void Grew() {
    if (may_repeat_ && matches_.size() >= 2 * distinct_ + 1024) Compact();
  }
  static bool Before(const Match& a, const Match& b) { return a.path < b.path; }
  void Compact() {
    std::sort(matches_.begin(), matches_.end(), Before);
    Unique();
  }
  void Unique() {
    matches_.erase(std::unique(matches_.begin(), matches_.end(),
                               [](const Match& a, const Match& b) { return a.path == b.path; }),
                   matches_.end());
    distinct_ = matches_.size();
  }
  const bool may_repeat_;
  std::vector<Match> matches_;
  size_t distinct_ = 0;
};

// Lists the directory `dir` once for all the pieces of `search`. Names that
// end an operand go to `pool`; those that go on, if they are directories,
// to `deeper`, to be searched at the next depth. Returns the errno of a
// failed status query or listing.
int SearchDir(Disk& disk, const std::string& dir, const Search& search, const PieceTree& tree,
              PathPool& pool, Level& deeper) {
  const std::string& prefix = search.clean.empty() ? dir : search.clean;
  EntryMatch m;
  int failure = 0;
  const int error = disk.ReadDir(dir, [&](std::string_view name, FileKind kind) {
    if (failure != 0) return;
    MatchEntry(tree, search.pieces, name, m);
    if (!m.Any()) return;
    std::string path = JoinClean(prefix, name);
    if (!m.after.empty() && IsDirectoryToSearch(disk, path, kind, &failure)) {
      Merge(deeper, path, {}, m.after);
    }
    if (m.ends) pool.Add(std::move(path), kind);
  });
  return failure != 0 ? failure : error;
}

// Folders a thread lists, at the least, for it to be worth starting: a
// thread costs about as much to start as a few listings take.
constexpr size_t kFoldersPerThread = 8;

// Lists every directory of `level`, on up to `threads` threads at once
// (each claims the next directory as it is done with one, and keeps what
// it finds apart until all are done). Returns the errno of a failure of
// the process, which stops every thread at its next directory.
int SearchLevel(Disk& disk, const Level& level, const PieceTree& tree, PathPool& pool,
                Level& deeper, int threads, bool may_repeat) {
  std::vector<const Level::value_type*> dirs;
  dirs.reserve(level.size());
  for (const auto& entry : level) dirs.push_back(&entry);
  const size_t wanted =
      std::min(static_cast<size_t>(std::max(threads, 1)), dirs.size() / kFoldersPerThread);
  const size_t helpers = wanted > 1 ? wanted - 1 : 0;
  std::atomic<size_t> next{0};
  std::atomic<int> failure{0};
  const auto work = [&](PathPool& found, Level& below) {
    for (size_t i; failure.load(std::memory_order_relaxed) == 0 &&
                   (i = next.fetch_add(1, std::memory_order_relaxed)) < dirs.size();) {
      const int err = SearchDir(disk, dirs[i]->first, dirs[i]->second, tree, found, below);
      if (IsProcessFailure(err)) failure.store(err, std::memory_order_relaxed);
    }
  };
  if (helpers == 0) {
    work(pool, deeper);
    return failure.load();
  }
  struct Share {
    PathPool found;
    Level below;
  };
  std::vector<Share> shares;
  std::vector<std::thread> started;
  shares.reserve(helpers);
  started.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    Share* share = &shares.emplace_back(Share{PathPool(may_repeat), {}});
    try {
      started.emplace_back([&, share] {
        // Opens and closes of its own, not waiting on the others' (see
        // Disk::SeparateDescriptors).
        disk.SeparateDescriptors();
        try {
          work(share->found, share->below);
        } catch (const std::bad_alloc&) {
          failure.store(ENOMEM);
        }
      });
    } catch (const std::system_error&) {
      shares.pop_back();
      break;  // fewer threads list the same folders
    }
  }
  work(pool, deeper);
  for (std::thread& t : started) t.join();
  for (Share& share : shares) {
    pool.Absorb(share.found);
    for (auto& [dir, search] : share.below)
      Merge(deeper, dir, std::move(search.clean), search.pieces);
  }
  return failure.load();
}

}  // namespace

FileList GetFileList(const std::vector<std::string>& args, Disk& disk, int threads) {
  return ListOperands(ReadOperands(args, disk), disk, threads);
}

FileList ListOperands(Operands operands, Disk& disk, int threads) {
  if (operands.error != 0) return {{}, {}, operands.error};
  const PieceTree& tree = operands.tree;

  // Depth by depth, shallowest first, so that every route to a directory
  // has reached it before it is listed.
  const bool may_repeat = tree.Roots().size() > 1;
  PathPool pool(may_repeat);
  for (Match& m : operands.named) pool.Add(std::move(m.path), m.kind);
  std::map<size_t, Level> levels;
  for (const auto& [start, root] : tree.Roots()) {
    std::string clean = CleanPath(start);
    const size_t depth = DepthOf(clean);
    if (clean == start) clean.clear();
    Merge(levels[depth], start, std::move(clean), tree[root].next);
  }
  while (!levels.empty()) {
    const auto shallowest = levels.begin();
    const size_t depth = shallowest->first;
    Level level = std::move(shallowest->second);
    levels.erase(shallowest);
    Level& deeper = levels[depth + 1];
    const int err = SearchLevel(disk, level, tree, pool, deeper, threads, may_repeat);
    if (err != 0) return {{}, {}, err};
    if (deeper.empty()) levels.erase(depth + 1);
  }
  return pool.Take(threads);
}

}  // namespace hashsum
