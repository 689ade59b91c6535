// The rate at which DigestState takes data already in memory, in updates of
// the file reader's buffer size: what digesting a page-cached file could
// reach if reading cost nothing.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "digest/digest_state.h"
#include "digest/file_hash.h"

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

void BM_Digest8KiB(benchmark::State& state, const HashName* hash) {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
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

const bool kRegistered = [] {
  for (const HashName& hash : HashNames) {
    benchmark::RegisterBenchmark(("Digest8KiB/" + std::string(hash.name)).c_str(), BM_Digest8KiB,
                                 &hash)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();  // compared with whole-process wall times
    benchmark::RegisterBenchmark(("DigestTiny/" + std::string(hash.name)).c_str(), BM_DigestTiny,
                                 &hash);
  }
  return true;
}();

}  // namespace
}  // namespace hashsum

BENCHMARK_MAIN();
