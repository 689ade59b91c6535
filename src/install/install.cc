// SPDX-License-Identifier: Apache-2.0
#include "install/install.h"

#include "digest/catalogue.h"
#include "text/path_text.h"

namespace hashsum {

namespace {

// One line per link; callers match these texts byte for byte.
std::string LinkMessage(const std::string& link, const std::string& target, bool made) {
  std::string line = "为 ";
  line += link;
  line += "\t<<===>>\t";
  line += target;
  line += made ? " 创建了硬链接\n" : " 创建链接错误\n";
  return line;
}

}  // namespace

void InstallShortcut(const std::string& dir, Disk& disk, LineSink& out, const PathResult& exec_path,
                     const std::function<PathResult()>& working_directory) {
  // An empty path without failure goes on: every link then fails visibly.
  if (!exec_path.ok) return;

  std::string target_dir;
  if (!dir.empty() && dir.front() == '/') {
    target_dir = CleanPath(dir);
  } else {
    const PathResult cwd = working_directory();
    if (!cwd.ok) return;
    target_dir = CleanPath(cwd.path + "/" + dir);
  }

  const PathStatus status = disk.Stat(target_dir);
  if (!status.ok || !status.is_dir) return;
  if (target_dir.back() != '/') target_dir.push_back('/');

  for (const HashName& entry : HashNames) {
    const std::string link = target_dir + std::string(entry.name);
    const bool made = disk.HardLink(exec_path.path, link);
    out.Put(LinkMessage(link, exec_path.path, made));
  }
}

}  // namespace hashsum
