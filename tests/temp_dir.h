// SPDX-License-Identifier: Apache-2.0
// Temporary folders and files for tests that need the real file system.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace hashsum::test {

// A fresh folder under the temporary folder (TMPDIR when set), removed with
// its contents when the object goes. A folder that cannot be made throws,
// which fails the test that wanted it.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "hashsum-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    }
    path_ = std::move(name);
  }
  ~TempDir() {
    std::error_code error;
    MakeRemovable(path_);
    std::filesystem::remove_all(path_, error);
    if (error) ADD_FAILURE() << "temporary folder " << path_ << " left behind: " << error.message();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Gives the owner back full rights on `dir` and every folder below it that
  // a test took them from, so that its entries can be listed and removed.
  // Symbolic links are left alone: they may lead out of the folder.
  static void MakeRemovable(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      std::error_code type_error;
      if (it->symlink_status(type_error).type() == fs::file_type::directory) {
        MakeRemovable(it->path());
      }
    }
  }

  std::string path_;
};

// Creates or replaces `path` with exactly `bytes`.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of `path`; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace hashsum::test
