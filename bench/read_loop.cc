// SPDX-License-Identifier: Apache-2.0
// The reference for reading speed: a plain loop that reads 128 KiB at a
// time into one page-aligned buffer and feeds the digest library. What no
// reader of one file at a time on one thread can beat by much.
//   read_loop ALGORITHM [FILE]   (OpenSSL's name, SHA256; standard input without FILE)
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = argc > 2 ? open(argv[2], O_RDONLY) : 0;
  const EVP_MD* md = EVP_get_digestbyname(argv[1]);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  constexpr size_t kSize = 128 * 1024;
  void* buffer = std::aligned_alloc(4096, kSize);
  if (fd < 0 || md == nullptr || ctx == nullptr || buffer == nullptr) return 1;
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (ssize_t n; (n = read(fd, buffer, kSize)) != 0;) {
    if (n < 0) return 1;
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  for (unsigned int i = 0; i < size; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return 0;
}
