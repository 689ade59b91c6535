// Turns the file operands of a digest run into the paths to digest.
#pragma once

#include <string>
#include <vector>

#include "platform/disk.h"

namespace hashsum {

// Every operand expanded, pooled, sorted byte-wise, duplicates removed. Never
// fails: missing files, unreadable directories and malformed patterns simply
// contribute nothing.
//
// An operand without wildcard characters names itself, unchanged, when it
// exists (a dangling symbolic link counts). Otherwise it is cut at every "/":
// the text before the piece holding the first wildcard is the directory to
// start from ("." or "/" when nothing stands there), and each piece from there
// on is matched against the entries of the directories the previous piece
// found. Matches come back lexically normalised, so "./*" yields "a", not
// "./a". Operands needing 10000 or more levels yield nothing.
std::vector<std::string> GetFileList(const std::vector<std::string>& args, Disk& disk);
std::vector<std::string> GetFileList(const std::vector<std::string>& args);  // SystemDisk()

}  // namespace hashsum
