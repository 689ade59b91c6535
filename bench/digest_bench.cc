// SPDX-License-Identifier: Apache-2.0
// The rate at which DigestState takes data already in memory, in updates of
// the file reader's buffer size: what digesting a page-cached file could
// reach if reading cost nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "digest/cpu_budget.h"
#include "digest/digest_state.h"
#include "digest/file_hash.h"
#include "platform/disk.h"

namespace hashsum {
namespace {

constexpr size_t kUpdate = FileHasher::kBufferSize;
constexpr size_t kMessage = 4 << 20;  // long enough that finishing is noise

std::vector<unsigned char> Filler(size_t size) {
  std::vector<unsigned char> bytes(size);
  uint32_t x = 2463534242u;  // xorshift: cheap, not compressible-looking
  for (unsigned char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return bytes;
}

void BM_DigestInMemory(benchmark::State& state, const HashName* hash) {
  const std::vector<unsigned char> block = Filler(kUpdate);
  DigestState digest(*hash);
  for (auto _ : state) {
    digest.Reset();
    for (size_t done = 0; done < kMessage; done += kUpdate) digest.Update(block.data(), kUpdate);
    std::string hex = digest.FinishHex();
    if (hex.empty()) {
      state.SkipWithError("digest library failed");
      return;
    }
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessage));
}

// One tiny message from a ready state: the per-file cost apart from I/O.
void BM_DigestTiny(benchmark::State& state, const HashName* hash) {
  DigestState digest(*hash);
  for (auto _ : state) {
    digest.Reset();
    digest.Update("abc", 3);
    std::string hex = digest.FinishHex();
    benchmark::DoNotOptimize(hex);
  }
}

// The page-cached file that the file benchmarks read: 64 MiB written in
// 64 KiB writes, as bench/layout.py writes by default (how a file was written
// decides how the system holds it, and so what reading it costs); or, when
// HASHSUM_BENCH_FILE names one, that file, as bench/layout.py wrote it in any
// of its layouts (`bench/layout.py readback 64 FILE`).
class CachedFile {
 public:
  CachedFile() {
    if (const char* given = std::getenv("HASHSUM_BENCH_FILE"); given != nullptr && *given != 0) {
      path_ = given;
      struct stat st {};
      if (stat(given, &st) == 0) size_ = static_cast<size_t>(st.st_size);
      return;
    }
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/hashsum-bench-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) return;
    owned_ = true;
    const std::vector<unsigned char> block = Filler(kWrite);
    for (; size_ < kSize; size_ += block.size()) {
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    }
    close(fd);
  }
  ~CachedFile() {
    if (owned_) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kSize = 64 << 20;
  static constexpr size_t kWrite = 64 << 10;
  std::string path_;
  size_t size_ = 0;
  bool owned_ = false;
};

// The cached file read with read(2) in `buffer`-byte calls, digested or not:
// how much of the file path's cost is the reading, and how it depends on the
// read size.

void BM_ReadFile(benchmark::State& state, const HashName* hash) {
  static CachedFile file;
  const size_t buffer_size = static_cast<size_t>(state.range(0));
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  std::unique_ptr<DigestState> digest;
  if (hash != nullptr) digest = std::make_unique<DigestState>(*hash);
  for (auto _ : state) {
    const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the test file");
      return;
    }
    if (digest) digest->Reset();
    size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.get(), buffer_size)) > 0;) {
      if (digest) digest->Update(buffer.get(), static_cast<size_t>(n));
      total += static_cast<size_t>(n);
    }
    close(fd);
    if (total != file.size()) {
      state.SkipWithError("short read of the test file");
      return;
    }
    if (digest) benchmark::DoNotOptimize(digest->FinishHex());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

// The file path as the program runs it: FileHasher over the cached file,
// reading and digesting in turns on one thread (0), or reading on a second
// thread once the file proves large (1).
void BM_FileHasher(benchmark::State& state, const HashName* hash) {
  static CachedFile file;
  CpuBudget spare(static_cast<int>(state.range(0)));
  FileHasher hasher(*hash, SystemDisk(), state.range(0) > 0 ? &spare : nullptr);
  std::string line;
  for (auto _ : state) {
    line.clear();
    if (!hasher.DigestInTurn(file.path(), line).line) {
      state.SkipWithError("cannot digest the test file");
      return;
    }
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

const bool kRegistered = [] {
  for (const HashName& hash : HashNames) {
    benchmark::RegisterBenchmark(("DigestInMemory/" + std::string(hash.name)).c_str(),
                                 BM_DigestInMemory,
                                 &hash)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();  // compared with whole-process wall times
    benchmark::RegisterBenchmark(("FileHasher/" + std::string(hash.name)).c_str(), BM_FileHasher,
                                 &hash)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("DigestTiny/" + std::string(hash.name)).c_str(), BM_DigestTiny,
                                 &hash);
  }
  for (const char* name : {"", "sha256sum", "md5sum"}) {
    const HashName* hash = LookupHashName(name);
    benchmark::RegisterBenchmark(
        ("ReadFile/" + std::string(hash != nullptr ? hash->name : "no-digest")).c_str(),
        BM_ReadFile, hash)
        ->Arg(8 << 10)
        ->Arg(64 << 10)
        ->Arg(128 << 10)
        ->Arg(256 << 10)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace hashsum

BENCHMARK_MAIN();
