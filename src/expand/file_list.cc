// SPDX-License-Identifier: Apache-2.0
#include "expand/file_list.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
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

// A wildcard operand ready to search: the directory it starts from and its
// pieces, each compiled once.
struct Operand {
  std::string_view text;
  std::string start;
  std::vector<NamePattern> pieces;
  std::vector<size_t> offsets;  // where each piece starts in `text`
};

// Nothing when a piece is empty or malformed, or the operand is too deep.
std::optional<Operand> PrepareOperand(std::string_view text) {
  const size_t wild = text.find_first_of(kWildcards);
  if (static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(wild), text.end(),
                                     '/')) >= kMaxLevels) {
    return std::nullopt;
  }
  Operand op;
  op.text = text;
  // The piece holding the first wildcard, then every piece after it; the
  // cut ignores brackets and backslashes, which leaves a malformed piece.
  const size_t head_end = text.find('/', wild);
  const size_t cut = text.substr(0, head_end).rfind('/');
  if (cut == kNone) {
    op.start = ".";
  } else if (cut == 0) {
    op.start = "/";
  } else {
    op.start = std::string(text.substr(0, cut));
  }
  for (size_t begin = cut == kNone ? 0 : cut + 1;;) {
    const size_t end = text.find('/', begin);
    const std::string_view piece = text.substr(begin, end == kNone ? kNone : end - begin);
    // Checked before any directory is read: a bad piece anywhere spoils the
    // whole operand.
    std::optional<NamePattern> compiled;
    if (piece.empty() || !(compiled = CompilePattern(piece))) return std::nullopt;
    op.pieces.push_back(std::move(*compiled));
    op.offsets.push_back(begin);
    if (end == kNone) break;
    begin = end + 1;
  }
  return op;
}

// One directory to search with one piece of an operand.
struct Search {
  std::string dir;    // as given to the disk
  std::string clean;  // `dir` normalised, when that differs; empty otherwise
  const Operand* op;
  size_t level;

  const std::string& Prefix() const { return clean.empty() ? dir : clean; }
  // What is left to match from here: searches with the same directory and
  // the same rest do the same work.
  std::string_view Rest() const { return op->text.substr(op->offsets[level]); }
};

// The matches, with duplicates dropped whenever the pool has doubled since
// they last were: it never holds more than about twice the distinct paths.
class PathPool {
 public:
  void Add(std::string path) {
    paths_.push_back(std::move(path));
    if (paths_.size() >= 2 * distinct_ + 1024) Compact();
  }
  std::vector<std::string> Take() {
    Compact();
    return std::move(paths_);
  }

 private:
  void Compact() {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    distinct_ = paths_.size();
  }

  std::vector<std::string> paths_;
  size_t distinct_ = 0;
};

// Searches the one directory of `group` with each of its pieces, in a single
// listing. Matches of a last piece go to `pool`, others to `next`, to be
// searched at the next level. Returns the errno of a failed status query or
// listing.
int SearchDir(Disk& disk, const Search* group, size_t count, PathPool* pool,
              std::vector<Search>* next) {
  const std::string& dir = group->dir;
  const PathStatus st = disk.Stat(dir);
  if (!st.ok) return st.error;
  if (!st.is_dir) return 0;
  const std::string& prefix = group->Prefix();
  return disk.ReadDir(dir, [&](std::string_view name) {
    for (const Search* s = group; s != group + count; ++s) {
      if (!MatchPattern(s->op->pieces[s->level], name)) continue;
      std::string path = JoinClean(prefix, name);
      if (s->level + 1 == s->op->pieces.size()) {
        pool->Add(std::move(path));
      } else {
        next->push_back({std::move(path), {}, s->op, s->level + 1});
      }
    }
  });
}

}  // namespace

FileList GetFileList(const std::vector<std::string>& args, Disk& disk) {
  PathPool pool;
  std::vector<Operand> operands;
  std::unordered_set<std::string_view> seen;
  for (const std::string& arg : args) {
    if (arg.empty() || !seen.insert(arg).second) continue;
    if (!HasWildcard(arg)) {
      const PathStatus st = disk.LStat(arg);
      if (st.ok) {
        pool.Add(arg);
      } else if (IsProcessFailure(st.error)) {
        // The system short of memory says nothing about the file.
        return {{}, st.error};
      }
      continue;
    }
    if (std::optional<Operand> op = PrepareOperand(arg)) operands.push_back(std::move(*op));
  }

  // Level by level, every operand at once.
  std::vector<Search> searches;
  for (const Operand& op : operands) {
    std::string clean = CleanPath(op.start);
    if (clean == op.start) clean.clear();
    searches.push_back({op.start, std::move(clean), &op, 0});
  }
  std::vector<Search> next;
  while (!searches.empty()) {
    std::sort(searches.begin(), searches.end(), [](const Search& a, const Search& b) {
      return a.dir != b.dir ? a.dir < b.dir : a.Rest() < b.Rest();
    });
    searches.erase(std::unique(searches.begin(), searches.end(),
                               [](const Search& a, const Search& b) {
                                 return a.dir == b.dir && a.Rest() == b.Rest();
                               }),
                   searches.end());
    for (size_t i = 0; i < searches.size();) {
      size_t j = i + 1;
      while (j < searches.size() && searches[j].dir == searches[i].dir) ++j;
      const int err = SearchDir(disk, &searches[i], j - i, &pool, &next);
      if (IsProcessFailure(err)) return {{}, err};
      i = j;
    }
    searches.swap(next);
    next.clear();
  }
  return {pool.Take(), 0};
}

}  // namespace hashsum
