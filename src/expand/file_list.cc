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
#include <unordered_set>
#include <utility>

#include "expand/match.h"
#include "platform/output.h"
#include "text/path_text.h"

namespace hashsum {

namespace {

constexpr size_t kNone = std::string_view::npos;

// One directory level per "/" after the first wildcard; the expansion is
// iterative, so the cap bounds work, not stack depth.
constexpr size_t kMaxLevels = 10000;

// CleanPath(dir + "/" + name) for a `dir` that CleanPath produced, without
// re-parsing the whole path at every level of a deep operand.
std::string JoinClean(const std::string& dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != kNone) {
    std::string joined = dir;
    joined += '/';
    joined += name;
    return CleanPath(joined);
  }
  if (dir == ".") return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (dir != "/") out.push_back('/');
  out.append(name);
  return out;
}

// A wildcard operand cut into the directory it starts from and its pieces,
// each checked; nothing when a piece is empty or malformed, or the operand
// is too deep.
struct Cut {
  std::string start;
  std::vector<std::string_view> texts;
  std::vector<NamePattern> pieces;
};

std::optional<Cut> CutOperand(std::string_view text) {
  const size_t wild = text.find_first_of(kWildcards);
  if (static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(wild), text.end(),
                                     '/')) >= kMaxLevels) {
    return std::nullopt;
  }
  Cut cut;
  // The piece holding the first wildcard, then every piece after it; the
  // cut ignores brackets and backslashes, which leaves a malformed piece.
  const size_t head_end = text.find('/', wild);
  const size_t slash = text.substr(0, head_end).rfind('/');
  if (slash == kNone) {
    cut.start = ".";
  } else if (slash == 0) {
    cut.start = "/";
  } else {
    cut.start = std::string(text.substr(0, slash));
  }
  for (size_t begin = slash == kNone ? 0 : slash + 1;;) {
    const size_t end = text.find('/', begin);
    const std::string_view piece = text.substr(begin, end == kNone ? kNone : end - begin);
    // Checked before any directory is read: a bad piece anywhere spoils the
    // whole operand.
    std::optional<NamePattern> compiled;
    if (piece.empty() || !(compiled = CompilePattern(piece))) return std::nullopt;
    cut.texts.push_back(piece);
    cut.pieces.push_back(std::move(*compiled));
    if (end == kNone) break;
    begin = end + 1;
  }
  return cut;
}

// The pieces of every operand, as a tree: the operands that start from one
// directory share a root, and those that begin with the same pieces share
// them ("a/*/x" and "a/*/y" match "*" once per entry).
struct Piece {
  std::string_view text;
  NamePattern pattern;
  bool last = false;           // an operand ends with it
  std::vector<uint32_t> next;  // the pieces after it
};

class PieceTree {
 public:
  // The root of the operands that start from `start`.
  uint32_t RootOf(const std::string& start) {
    const auto [it, added] = roots_.try_emplace(start, static_cast<uint32_t>(pieces_.size()));
    if (added) pieces_.emplace_back();
    return it->second;
  }
  void Add(uint32_t root, Cut& cut) {
    uint32_t at = root;
    for (size_t k = 0; k < cut.texts.size(); ++k) {
      uint32_t child = kNoPiece;
      for (const uint32_t n : pieces_[at].next) {
        if (pieces_[n].text == cut.texts[k]) child = n;
      }
      if (child == kNoPiece) {
        child = static_cast<uint32_t>(pieces_.size());
        pieces_.push_back({cut.texts[k], std::move(cut.pieces[k]), false, {}});
        pieces_[at].next.push_back(child);
      }
      at = child;
    }
    pieces_[at].last = true;
  }
  const Piece& operator[](uint32_t n) const { return pieces_[n]; }
  const std::map<std::string, uint32_t>& Roots() const { return roots_; }

 private:
  static constexpr uint32_t kNoPiece = ~uint32_t{0};
  std::vector<Piece> pieces_;
  std::map<std::string, uint32_t> roots_;
};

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

struct Match {
  std::string path;
  FileKind kind;
};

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
  FileList Take() {
    Compact();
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
  void Compact() {
    std::sort(matches_.begin(), matches_.end(),
              [](const Match& a, const Match& b) { return a.path < b.path; });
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
  std::vector<uint32_t> after;
  int failure = 0;
  const int error = disk.ReadDir(dir, [&](std::string_view name, FileKind kind) {
    if (failure != 0) return;
    bool ends = false;
    after.clear();
    for (const uint32_t n : search.pieces) {
      const Piece& piece = tree[n];
      if (!MatchPattern(piece.pattern, name)) continue;
      ends = ends || piece.last;
      after.insert(after.end(), piece.next.begin(), piece.next.end());
    }
    if (!ends && after.empty()) return;
    std::string path = JoinClean(prefix, name);
    // Only a directory is searched; the listing tells most entries' kind,
    // a link's target only its status query.
    bool is_dir = kind == FileKind::kDirectory;
    if (!after.empty() && kind == FileKind::kUnknown) {
      const PathStatus st = disk.Stat(path);
      if (!st.ok && IsProcessFailure(st.error)) {
        failure = st.error;
        return;
      }
      is_dir = st.ok && st.is_dir;
    }
    if (!after.empty() && is_dir) Merge(deeper, path, {}, after);
    if (ends) pool.Add(std::move(path), kind);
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

// What the status query of an operand as written tells of its kind.
FileKind KindOf(const PathStatus& st) {
  if (st.is_dir) return FileKind::kDirectory;
  if (st.is_regular) return FileKind::kRegular;
  return FileKind::kUnknown;  // perhaps a link
}

}  // namespace

FileList GetFileList(const std::vector<std::string>& args, Disk& disk, int threads) {
  PieceTree tree;
  std::vector<std::pair<std::string, FileKind>> named;  // operands as written that exist
  std::unordered_set<std::string_view> seen;
  for (const std::string& arg : args) {
    if (arg.empty() || !seen.insert(arg).second) continue;
    if (!HasWildcard(arg)) {
      const PathStatus st = disk.LStat(arg);
      if (st.ok) {
        named.emplace_back(arg, KindOf(st));
      } else if (IsProcessFailure(st.error)) {
        // The system short of memory says nothing about the file.
        return {{}, {}, st.error};
      }
      continue;
    }
    if (std::optional<Cut> cut = CutOperand(arg)) tree.Add(tree.RootOf(cut->start), *cut);
  }

  // Depth by depth, shallowest first, so that every route to a directory
  // has reached it before it is listed.
  const bool may_repeat = tree.Roots().size() > 1;
  PathPool pool(may_repeat);
  for (auto& [path, kind] : named) pool.Add(std::move(path), kind);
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
  return pool.Take();
}

}  // namespace hashsum
