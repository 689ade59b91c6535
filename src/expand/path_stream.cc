// SPDX-License-Identifier: Apache-2.0
#include "expand/path_stream.h"

#include <algorithm>
#include <utility>

#include "expand/sort_in_parts.h"
#include "platform/output.h"
#include "text/path_text.h"

namespace hashsum {

// Walks the wildcard pieces depth first with an explicit stack and merges what it finds with the
// operands named outright. Enter lists one folder into a sorted frame; NextFound takes the top
// frame's items in turn, entering each folder it meets; Next holds one match ahead and gives
// whichever of it and the next named path sorts first. The frames share path_, each keeping only
// the length of its own prefix. The constructor enters the single starting folder itself, or with
// several has the whole list made, so error_ may be set before the first Next.
PathStream::PathStream(const std::vector<std::string>& args, Disk& disk, int threads)
    : disk_(disk), operands_(ReadOperands(args, disk)), threads_(threads) {
  error_ = operands_.error;
  streamable_ = operands_.tree.Roots().size() <= 1;
  std::vector<Match>& named = operands_.named;
  std::sort(named.begin(), named.end(),
            [](const Match& a, const Match& b) { return a.path < b.path; });
  if (error_ != 0) return;
  if (!streamable_) {
    list_ = ListOperands(std::move(operands_), disk, threads);
    error_ = list_.error;
    return;
  }
  for (const auto& [start, root] : operands_.tree.Roots()) {
    path_ = CleanPath(start);
    if (path_ == ".") path_.clear();
    Enter(start, operands_.tree[root].next);
  }
}

void PathStream::Descend(size_t length, std::string_view name) {
  // path_ may still hold a longer path from deeper down, but its first bytes are still this
  // folder's, since everything below only appended to them.
  path_.resize(length);
  // Under "." a name stands alone; a normalised path ends in "/" only as
  // the root.
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
  path_.append(name);
}

bool PathStream::Enter(const std::string& dir, const std::vector<uint32_t>& pieces) {
  Frame frame{path_.size(), {}, 0};
  EntryMatch m;
  int failure = 0;
  std::string queried;
  const int error = disk_.ReadDir(dir, [&](std::string_view name, FileKind kind) {
    if (failure != 0) return;
    MatchEntry(operands_.tree, pieces, name, m);
    if (!m.Any()) return;
    if (m.ends) frame.items.push_back({std::string(name), kind, {}});
    bool folder = kind == FileKind::kDirectory;
    if (!m.after.empty() && kind == FileKind::kUnknown) {
      queried = path_.empty() ? std::string(name) : JoinClean(path_, name);
      folder = IsDirectoryToSearch(disk_, queried, kind, &failure);
    }
    if (!m.after.empty() && folder) {
      std::sort(m.after.begin(), m.after.end());
      m.after.erase(std::unique(m.after.begin(), m.after.end()), m.after.end());
      std::string key(name);
      key.push_back('/');
      frame.items.push_back({std::move(key), FileKind::kDirectory, m.after});
    }
  });
  // Other listing errors, such as EACCES, fall through and keep whatever entries were visited.
  if (failure != 0 || IsProcessFailure(error)) {
    error_ = failure != 0 ? failure : error;
    stack_.clear();
    return false;
  }
  // Paths under a common prefix sort as these keys do: "a" < "a-b" < "a/x".
  SortInParts(
      frame.items, [](const Item& a, const Item& b) { return a.key < b.key; }, threads_);
  if (!frame.items.empty()) stack_.push_back(std::move(frame));
  return true;
}

bool PathStream::NextFound(Match& out) {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next == frame.items.size()) {
      stack_.pop_back();
      continue;
    }
    // Advanced before Enter, so that the walk resumes after this folder once its frame is popped.
    Item& item = frame.items[frame.next++];
    const bool folder = item.key.back() == '/';
    if (folder) item.key.pop_back();
    Descend(frame.length, item.key);
    if (!folder) {
      out = {path_, item.kind};
      return true;
    }
    const std::vector<uint32_t> pieces = std::move(item.pieces);
    // May move the frames: `frame` and `item` are not used after it.
    if (!Enter(path_, pieces)) return false;
  }
  return false;
}

bool PathStream::NextLists() const {
  if (error_ != 0 || !streamable_ || found_ready_ || found_end_) return false;
  // Used-up frames are passed over just as NextFound would pop them; the first item left decides.
  for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
    if (frame->next < frame->items.size()) return frame->items[frame->next].key.back() == '/';
  }
  return false;
}

bool PathStream::Next(Match& out) {
  if (error_ != 0) return false;
  if (!streamable_) {
    if (list_next_ == list_.paths.size()) return false;
    out = {std::move(list_.paths[list_next_]), list_.kinds[list_next_]};
    ++list_next_;
    return true;
  }
  if (!found_ready_ && !found_end_) {
    found_ready_ = NextFound(found_);
    found_end_ = !found_ready_;
    // Named paths still waiting are withheld too, so what was given stays a prefix of the list.
    if (error_ != 0) return false;
  }
  const std::vector<Match>& named = operands_.named;
  // The operands as written and the matches, merged in order; a path that
  // is both comes once.
  const bool take_named =
      named_next_ < named.size() && (!found_ready_ || named[named_next_].path <= found_.path);
  if (take_named) {
    // On a tie the named operand wins, with its kind, and the match is dropped.
    if (found_ready_ && named[named_next_].path == found_.path) found_ready_ = false;
    out = named[named_next_++];
    while (named_next_ < named.size() && named[named_next_].path == out.path) ++named_next_;
    return true;
  }
  if (!found_ready_) return false;
  out = std::move(found_);
  found_ready_ = false;
  return true;
}

}  // namespace hashsum
