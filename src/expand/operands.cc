// SPDX-License-Identifier: Apache-2.0
#include "expand/operands.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/output.h"
#include "text/path_text.h"

namespace hashsum {

namespace {

constexpr size_t kNone = std::string_view::npos;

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

// What the status query of an operand as written tells of its kind.
FileKind KindOf(const PathStatus& st) {
  if (st.is_dir) return FileKind::kDirectory;
  if (st.is_regular) return FileKind::kRegular;
  return FileKind::kUnknown;  // perhaps a link
}

}  // namespace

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

void PieceTree::AddOperand(std::string_view text) {
  std::optional<Cut> cut = CutOperand(text);
  if (!cut) return;
  const auto [root, added] = roots_.try_emplace(cut->start, static_cast<uint32_t>(pieces_.size()));
  if (added) pieces_.emplace_back();
  uint32_t at = root->second;
  for (size_t k = 0; k < cut->texts.size(); ++k) {
    uint32_t child = ~uint32_t{0};
    for (const uint32_t n : pieces_[at].next) {
      if (pieces_[n].text == cut->texts[k]) child = n;
    }
    if (child == ~uint32_t{0}) {
      child = static_cast<uint32_t>(pieces_.size());
      pieces_.push_back({cut->texts[k], std::move(cut->pieces[k]), false, {}});
      pieces_[at].next.push_back(child);
    }
    at = child;
  }
  pieces_[at].last = true;
}

Operands ReadOperands(const std::vector<std::string>& args, Disk& disk) {
  Operands operands;
  std::unordered_set<std::string_view> seen;
  for (const std::string& arg : args) {
    if (arg.empty() || !seen.insert(arg).second) continue;
    if (HasWildcard(arg)) {
      operands.tree.AddOperand(arg);
      continue;
    }
    const PathStatus st = disk.LStat(arg);
    if (st.ok) {
      operands.named.push_back({arg, KindOf(st)});
    } else if (IsProcessFailure(st.error)) {
      // The system short of memory says nothing about the file.
      return {{}, {}, st.error};
    }
  }
  return operands;
}

void MatchEntry(const PieceTree& tree, std::span<const uint32_t> pieces, std::string_view name,
                EntryMatch& m) {
  m.ends = false;
  m.after.clear();
  for (const uint32_t n : pieces) {
    const Piece& piece = tree[n];
    if (!MatchPattern(piece.pattern, name)) continue;
    m.ends = m.ends || piece.last;
    m.after.insert(m.after.end(), piece.next.begin(), piece.next.end());
  }
}

bool IsDirectoryToSearch(Disk& disk, const std::string& path, FileKind kind, int* failure) {
  if (kind != FileKind::kUnknown) return kind == FileKind::kDirectory;
  const PathStatus st = disk.Stat(path);
  if (!st.ok && IsProcessFailure(st.error)) *failure = st.error;
  return st.ok && st.is_dir;
}

}  // namespace hashsum
