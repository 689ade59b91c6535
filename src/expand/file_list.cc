#include "expand/file_list.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "expand/match.h"
#include "platform/path_text.h"

namespace hashsum {

namespace {

constexpr size_t kNone = std::string_view::npos;

// One directory level per "/" after the first wildcard; the expansion is
// iterative, so the cap bounds work, not stack depth.
constexpr size_t kMaxLevels = 10000;

// CleanPath(dir + "/" + name) for a `dir` that CleanPath produced, without
// re-parsing the whole path at every level of a deep operand.
std::string JoinClean(const std::string& dir, std::string&& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return CleanPath(dir + "/" + name);
  }
  if (dir == ".") return std::move(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (dir != "/") out.push_back('/');
  out.append(name);
  return out;
}

// Searches `dir` (spelt `clean` once normalised) for entries matching the
// well-formed `piece` and appends their paths to `out`. `names` is scratch
// space kept across calls to save allocations.
void SearchDir(Disk& disk, const std::string& dir, const std::string& clean, std::string_view piece,
               std::vector<std::string>* names, std::vector<std::string>* out) {
  const PathStatus st = disk.Stat(dir);
  if (!st.ok || !st.is_dir) return;
  names->clear();
  if (!disk.ReadDir(dir, names)) return;
  // Sorting only the names that match gives the same order for less work.
  names->erase(std::remove_if(names->begin(), names->end(),
                              [piece](const std::string& name) {
                                return MatchName(piece, name) != MatchResult::kMatch;
                              }),
               names->end());
  std::sort(names->begin(), names->end());
  for (std::string& name : *names) out->push_back(JoinClean(clean, std::move(name)));
}

// Appends the matches of one operand to `pool`.
void ExpandOperand(const std::string& op, Disk& disk, std::vector<std::string>* pool) {
  if (op.empty()) return;
  const std::string_view text(op);
  const size_t wild = text.find_first_of("*?[\\");
  if (wild == kNone) {
    if (disk.LStat(op).ok) pool->push_back(op);
    return;
  }
  if (static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(wild), text.end(),
                                     '/')) >= kMaxLevels) {
    return;
  }

  // The piece holding the first wildcard, then every piece after it; the
  // cut ignores brackets and backslashes, which leaves a malformed piece.
  const size_t head_end = text.find('/', wild);
  const std::string_view head = text.substr(0, head_end);
  const size_t cut = head.rfind('/');
  std::string start;
  if (cut == kNone) {
    start = ".";
  } else if (cut == 0) {
    start = "/";
  } else {
    start = std::string(head.substr(0, cut));
  }
  std::vector<std::string_view> pieces{head.substr(cut == kNone ? 0 : cut + 1)};
  for (size_t i = head_end; i != kNone;) {
    const size_t j = text.find('/', i + 1);
    pieces.push_back(text.substr(i + 1, j == kNone ? kNone : j - i - 1));
    i = j;
  }
  // Checked before any directory is read: a bad piece anywhere spoils the
  // whole operand.
  for (std::string_view piece : pieces) {
    if (piece.empty() || MatchName(piece, "") == MatchResult::kMalformed) return;
  }

  std::vector<std::string> names;
  std::vector<std::string> dirs;
  std::vector<std::string> found;
  const size_t last = pieces.size() - 1;
  SearchDir(disk, start, CleanPath(start), pieces[0], &names, last == 0 ? pool : &dirs);
  for (size_t level = 1; level <= last && !dirs.empty(); ++level) {
    std::vector<std::string>* out = level == last ? pool : &found;
    for (const std::string& dir : dirs) SearchDir(disk, dir, dir, pieces[level], &names, out);
    dirs.swap(found);
    found.clear();
  }
}

}  // namespace

std::vector<std::string> GetFileList(const std::vector<std::string>& args, Disk& disk) {
  std::vector<std::string> pool;
  for (const std::string& op : args) ExpandOperand(op, disk, &pool);
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  return pool;
}

std::vector<std::string> GetFileList(const std::vector<std::string>& args) {
  return GetFileList(args, SystemDisk());
}

}  // namespace hashsum
