// SPDX-License-Identifier: Apache-2.0
// A probe for many files not in memory: THREADS threads take the files in
// turn, read each with a first request of FIRST bytes and then 128 KiB at a
// time into a page-aligned buffer, and feed SHA-256. Prints nothing but
// errors; time it from outside, on files just evicted.
//   cold_reader THREADS FIRST [--huge-prefetch] FILE...
// --huge-prefetch first maps each file with huge-page advice and faults in
// its first page, so that Linux reads the file ahead in blocks of up to
// 2 MiB, in one request (the way of reading hashsum measured and left out:
// see doc/benchmarks.md). Elsewhere the option does nothing.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 128 * 1024;

void HugePrefetch(int fd, size_t size) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_READ)
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  madvise(map, size, MADV_HUGEPAGE);
  madvise(map, 4096, MADV_POPULATE_READ);
  munmap(map, size);
#else
  (void)fd;
  (void)size;
#endif
}

bool Digest(const char* path, size_t first, bool prefetch, unsigned char* buffer, EVP_MD_CTX* ctx) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && prefetch && st.st_size > 0)
    HugePrefetch(fd, static_cast<size_t>(st.st_size));
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  ssize_t n;
  for (size_t ask = first; (n = read(fd, buffer, ask)) > 0; ask = kChunk) {
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  close(fd);
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int threads = std::atoi(argv[1]);
  const size_t first = std::strtoul(argv[2], nullptr, 10);
  int at = 3;
  const bool prefetch = std::strcmp(argv[at], "--huge-prefetch") == 0;
  if (prefetch) ++at;
  if (threads < 1 || first < 1 || first > kChunk) return 2;
  std::atomic<int> next{at}, failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, kChunk));
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      if (buffer == nullptr || ctx == nullptr) {
        failed = 1;
        return;
      }
      for (int i; (i = next.fetch_add(1)) < argc;) {
        if (!Digest(argv[i], first, prefetch, buffer, ctx)) {
          std::fprintf(stderr, "cold_reader: %s: cannot read\n", argv[i]);
          failed = 1;
        }
      }
      EVP_MD_CTX_free(ctx);
      std::free(buffer);
    });
  }
  for (std::thread& w : workers) w.join();
  return failed.load();
}
