#include "main/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "temp_dir.h"

namespace hashsum {
namespace {

const std::string kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

// Puts lines into a file, so that what a run wrote before it ended can be
// read by the test that watched it end.
class FileSink final : public LineSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  void Put(std::string_view line) override { WriteAll(fd_, line); }

 private:
  int fd_;
};

// "." lists a, b and c, each holding "abc"; one directory or file can be
// made to fail with a given errno.
class BrokenDisk final : public testing::FailingDisk {
 public:
  std::string fail_path;
  int fail_error = 0;

  PathStatus Stat(const std::string& path) override { return {true, path == "."}; }
  PathStatus LStat(const std::string& path) override { return Stat(path); }
  int ReadDir(const std::string& path,
              const std::function<void(std::string_view)>& visit) override {
    if (path == fail_path) return fail_error;
    for (const char* name : {"a", "b", "c"}) visit(name);
    return 0;
  }
  OpenResult OpenRead(const std::string& path) override {
    if (path == fail_path) return {-1, fail_error};
    return {3, 0};
  }
  PathStatus FStat(int) override { return {true, false}; }
  long Read(int, void* buf, size_t size) override {
    if (done_) {
      done_ = false;
      return 0;
    }
    done_ = true;
    if (size < 3) return -1;
    std::memcpy(buf, "abc", 3);
    return 3;
  }

 private:
  bool done_ = false;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DigestFilesDeathTest, OutOfDescriptorsOrMemoryEndsTheRun) {
  const HashName& md5 = *LookupHashName("md5sum");
  const struct {
    std::vector<std::string> operands;
    std::string fail_path;
    int error;
    std::string message;
    std::string out;  // written before the failure, kept
  } cases[] = {
      {{"*"}, ".", ENOMEM, "Cannot allocate memory", ""},
      {{"*"}, ".", EMFILE, "Too many open files", ""},
      {{"*"}, "b", EMFILE, "Too many open files", kMd5Abc + "  a\n"},
      {{"c", "a", "b"}, "b", ENFILE, "Too many open files in system", kMd5Abc + "  a\n"},
      {{"*"}, "c", ENOMEM, "Cannot allocate memory", kMd5Abc + "  a\n" + kMd5Abc + "  b\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string out_path = dir / "out";
    testing::WriteFile(out_path, "");
    EXPECT_EXIT(
        {
          const int fd = open(out_path.c_str(), O_WRONLY);
          FileSink sink(fd);
          BrokenDisk disk;
          disk.fail_path = c.fail_path;
          disk.fail_error = c.error;
          DigestFiles(md5, c.operands, disk, sink);
          _exit(0);
        },
        ::testing::ExitedWithCode(1), "^hashsum: " + c.message + "\n$")
        << c.fail_path;
    EXPECT_EQ(ReadAll(out_path), c.out) << c.fail_path;
  }
}

TEST(DigestFilesTest, OtherFailuresSkipTheFileSilently) {
  const HashName& md5 = *LookupHashName("md5sum");
  for (const int error : {ENOENT, EACCES, EISDIR, ELOOP, ENAMETOOLONG}) {
    testing::CaptureSink sink;
    BrokenDisk disk;
    disk.fail_path = "b";
    disk.fail_error = error;
    DigestFiles(md5, {"*"}, disk, sink);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{kMd5Abc + "  a\n", kMd5Abc + "  c\n"}))
        << error;
  }
}

}  // namespace
}  // namespace hashsum
