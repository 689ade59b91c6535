#include "digest/white_scan.h"

#include <algorithm>

namespace hashsum {

namespace {

using Bytes = const unsigned char*;

Bytes BytesOf(std::string_view s) { return reinterpret_cast<Bytes>(s.data()); }

bool IsAsciiWhite(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// The multi-byte white-space encodings, after their lead byte.
bool IsWhite2(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

bool IsWhite3(unsigned char a, unsigned char b, unsigned char c) {
  if (a == 0xE1) return b == 0x9A && c == 0x80;  // U+1680
  if (a == 0xE2 && b == 0x80) return c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF;
  if (a == 0xE2 && b == 0x81) return c == 0x9F;  // U+205F
  if (a == 0xE3) return b == 0x80 && c == 0x80;  // U+3000
  return false;
}

// Length of the white-space character that starts at p[0], or 0.
size_t WhiteStartingAt(Bytes p, size_t avail) {
  if (IsAsciiWhite(p[0])) return 1;
  if (avail >= 2 && IsWhite2(p[0], p[1])) return 2;
  if (avail >= 3 && p[2] >= 0x80 && IsWhite3(p[0], p[1], p[2])) return 3;
  return 0;
}

// Length of the white-space character that ends just before p[end], or 0.
size_t WhiteEndingAt(Bytes p, size_t end) {
  if (IsAsciiWhite(p[end - 1])) return 1;
  if (end >= 2 && IsWhite2(p[end - 2], p[end - 1])) return 2;
  if (end >= 3 && p[end - 1] >= 0x80 && IsWhite3(p[end - 3], p[end - 2], p[end - 1])) return 3;
  return 0;
}

// Long runs of ASCII white space (the usual padding) are passed over a block
// at a time. A fixed-size loop without early exit is one the compiler turns
// into vector compares.
constexpr size_t kBlock = 64;

bool BlockIsAsciiWhite(Bytes p) {
  unsigned char other = 0;
  for (size_t k = 0; k < kBlock; ++k) other |= static_cast<unsigned char>(!IsAsciiWhite(p[k]));
  return other == 0;
}

}  // namespace

size_t WhiteAt(std::string_view bytes) {
  return bytes.empty() ? 0 : WhiteStartingAt(BytesOf(bytes), bytes.size());
}

size_t LeadingWhite(std::string_view bytes) {
  const Bytes p = BytesOf(bytes);
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (n - i >= kBlock && BlockIsAsciiWhite(p + i)) {
      i += kBlock;
      continue;
    }
    // One character at a time to the end of this block, so that mixed white
    // space costs at most one failed block test per block.
    const size_t stop = std::min(n, i + kBlock);
    while (i < stop) {
      const size_t w = WhiteStartingAt(p + i, n - i);
      if (w == 0) return i;
      i += w;
    }
  }
  return n;
}

size_t TrailingWhite(std::string_view bytes) {
  const Bytes p = BytesOf(bytes);
  const size_t n = bytes.size();
  size_t end = n;
  while (end > 0) {
    if (end >= kBlock && BlockIsAsciiWhite(p + end - kBlock)) {
      end -= kBlock;
      continue;
    }
    const size_t stop = end > kBlock ? end - kBlock : 0;
    while (end > stop) {
      const size_t w = WhiteEndingAt(p, end);
      if (w == 0) return n - end;
      end -= w;
    }
  }
  return n;
}

size_t OpenPrefix(std::string_view bytes) {
  const Bytes p = BytesOf(bytes);
  const size_t n = bytes.size();
  if (n >= 2) {
    const unsigned char a = p[n - 2], b = p[n - 1];
    if ((a == 0xE1 && b == 0x9A) || (a == 0xE2 && (b == 0x80 || b == 0x81)) ||
        (a == 0xE3 && b == 0x80)) {
      return 2;
    }
  }
  if (n >= 1) {
    const unsigned char a = p[n - 1];
    if (a == 0xC2 || a == 0xE1 || a == 0xE2 || a == 0xE3) return 1;
  }
  return 0;
}

}  // namespace hashsum
