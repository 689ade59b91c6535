// SPDX-License-Identifier: Apache-2.0
// Turns the file operands of a digest run into the paths to digest.
#pragma once

#include <string>
#include <vector>

#include "expand/operands.h"
#include "platform/disk.h"

namespace hashsum {

struct FileList {
  std::vector<std::string> paths;
  // What each path is, as far as its listing (or, for an operand as
  // written, its status query) told, without following a link.
  std::vector<FileKind> kinds;
  // 0, or the errno (EMFILE, ENFILE, ENOMEM) of a path whose status query,
  // or a directory that could not be opened or listed, failed for want of
  // descriptors or memory: a failure of the process, on which expansion
  // stops at once and `paths` is left empty.
  int error = 0;
};

// Every operand expanded, pooled, sorted byte-wise, duplicates removed.
// Missing files, unreadable directories and malformed patterns simply
// contribute nothing.
//
// An operand without wildcard characters names itself, unchanged, when it
// exists (a dangling symbolic link counts). Otherwise it is cut at every "/":
// the text before the piece holding the first wildcard is the directory to
// start from ("." or "/" when nothing stands there), and each piece from there
// on is matched against the entries of the directories the previous piece
// found. Matches come back lexically normalised, so "./*" yields "a", not
// "./a". Operands needing 10000 or more levels yield nothing.
//
// The work follows the result, not the operands: the operands that start
// from one directory share their common pieces, each compiled once; a
// directory is listed once for every operand that reaches it, spelt alike,
// by whatever route; names are matched as they are read and only matches
// are kept; an entry the listing shows to be no directory is not searched,
// one it shows to be a directory is not queried; and duplicates are dropped
// as the pool grows.
//
// With `threads` above 1, the directories of one depth are listed on up to
// that many threads at once; the list is the same.
FileList GetFileList(const std::vector<std::string>& args, Disk& disk, int threads = 1);

// The same for operands already read.
FileList ListOperands(Operands operands, Disk& disk, int threads);

}  // namespace hashsum
