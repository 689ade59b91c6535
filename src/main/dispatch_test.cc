#include "main/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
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
// made to fail with a given errno. Safe to use from several threads.
class BrokenDisk final : public testing::FailingDisk {
 public:
  std::string fail_path;
  int fail_error = 0;

  PathStatus Stat(const std::string& path) override {
    PathStatus st;
    st.ok = true;
    st.is_dir = path == ".";
    st.is_regular = !st.is_dir;
    st.size = 3;
    st.inode = static_cast<unsigned char>(path[0]);
    return st;
  }
  PathStatus LStat(const std::string& path) override { return Stat(path); }
  int ReadDir(const std::string& path,
              const std::function<void(std::string_view)>& visit) override {
    if (path == fail_path) return fail_error;
    for (const char* name : {"a", "b", "c"}) visit(name);
    return 0;
  }
  OpenResult OpenRead(const std::string& path) override { return Open(path); }
  OpenResult OpenReadNoWait(const std::string& path) override { return Open(path); }
  PathStatus FStat(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Stat(open_[fd].first);
  }
  long Read(int fd, void* buf, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t& offset = open_[fd].second;
    const size_t n = std::min<size_t>(size, 3 - offset);
    std::memcpy(buf, &"abc"[offset], n);
    offset += n;
    return static_cast<long>(n);
  }

 private:
  OpenResult Open(const std::string& path) {
    if (path == fail_path) return {-1, fail_error};
    std::lock_guard<std::mutex> lock(mutex_);
    open_[next_fd_] = {path, 0};
    return {next_fd_++, 0};
  }

  std::mutex mutex_;
  std::map<int, std::pair<std::string, size_t>> open_;
  int next_fd_ = 3;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DigestOperandsDeathTest, OutOfDescriptorsOrMemoryEndsTheRun) {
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
    for (const int cpus : {1, 2}) {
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
            DigestOperands(md5, c.operands, disk, sink, cpus);
            _exit(0);
          },
          ::testing::ExitedWithCode(1), "^hashsum: " + c.message + "\n$")
          << c.fail_path << ", " << cpus << " processors";
      EXPECT_EQ(ReadAll(out_path), c.out) << c.fail_path << ", " << cpus << " processors";
    }
  }
}

TEST(DigestOperandsTest, OtherFailuresSkipTheFileSilently) {
  const HashName& md5 = *LookupHashName("md5sum");
  for (const int error : {ENOENT, EACCES, EISDIR, ELOOP, ENAMETOOLONG}) {
    for (const int cpus : {1, 2}) {
      testing::CaptureSink sink;
      BrokenDisk disk;
      disk.fail_path = "b";
      disk.fail_error = error;
      DigestOperands(md5, {"*"}, disk, sink, cpus);
      std::string out;
      for (const std::string& line : sink.lines) out += line;
      EXPECT_EQ(out, kMd5Abc + "  a\n" + kMd5Abc + "  c\n") << error << ", " << cpus;
    }
  }
}

}  // namespace
}  // namespace hashsum
