// SPDX-License-Identifier: Apache-2.0
#include "digest/white_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "digest/white_space.h"
#include "text/utf8.h"

namespace hashsum {

namespace {

using Bytes = const unsigned char*;

Bytes BytesOf(std::string_view s) { return reinterpret_cast<Bytes>(s.data()); }

// ASCII white space: the ranges of kWhiteSpace below 0x80, unrolled when
// compiling into the compares against constants one would write by hand,
// so that a loop of these checks still becomes vector compares. A range is
// tested as one unsigned subtraction: the form the vectoriser takes.
template <size_t... I>
bool IsAsciiWhiteIn(unsigned char b, std::index_sequence<I...>) {
  return (false || ... ||
          (kWhiteSpace[I].lo < 0x80 && static_cast<unsigned char>(b - kWhiteSpace[I].lo) <=
                                           kWhiteSpace[I].hi - kWhiteSpace[I].lo));
}

// Each range is all ASCII or none, or a byte above 0x7F would pass.
static_assert(std::none_of(kWhiteSpace.begin(), kWhiteSpace.end(),
                           [](const CodeRange& r) { return r.lo < 0x80 && r.hi >= 0x80; }));

bool IsAsciiWhite(unsigned char b) {
  return IsAsciiWhiteIn(b, std::make_index_sequence<kWhiteSpace.size()>{});
}

// The multi-byte white space as bit sets of last bytes, made from
// kWhiteSpace when compiling: a continuation byte stands for its low six
// bits.
struct WhiteTables {
  std::array<uint64_t, 32> two{};                    // [lead - 0xC0]
  std::array<std::array<uint64_t, 64>, 16> three{};  // [lead - 0xE0][second - 0x80]
  std::array<bool, 256> lead{};                      // starts a multi-byte one
  bool fits = true;                                  // no character is longer
};

constexpr WhiteTables MakeWhiteTables() {
  WhiteTables t;
  for (const CodeRange& range : kWhiteSpace) {
    for (uint32_t code = range.lo; code <= range.hi; ++code) {
      const EncodedRune r = EncodeRune(code);
      const uint64_t last = uint64_t{1} << (r.bytes[r.length - 1] & 0x3F);
      if (r.length == 2) {
        t.two[r.bytes[0] - 0xC0] |= last;
      } else if (r.length == 3) {
        t.three[r.bytes[0] - 0xE0][r.bytes[1] & 0x3F] |= last;
      } else if (r.length > 3) {
        t.fits = false;
      }
      t.lead[r.bytes[0]] = r.length > 1;
    }
  }
  return t;
}

constexpr WhiteTables kTables = MakeWhiteTables();
// The scans look at most three bytes ahead or back.
static_assert(kTables.fits);

bool IsWhite2(unsigned char a, unsigned char b) {
  return a >= 0xC0 && a < 0xE0 && IsContinuation(b) && (kTables.two[a - 0xC0] >> (b & 0x3F) & 1);
}

// The last bytes that complete white space after `a` and `b`, as a bit set:
// empty unless `a` leads a three-byte sequence and `b` continues it.
uint64_t WhiteAfter(unsigned char a, unsigned char b) {
  return (a & 0xF0) == 0xE0 && IsContinuation(b) ? kTables.three[a & 0x0F][b & 0x3F] : 0;
}

bool IsWhite3(unsigned char a, unsigned char b, unsigned char c) {
  return IsContinuation(c) && (WhiteAfter(a, b) >> (c & 0x3F) & 1);
}

// Length of the white-space character that starts at p[0], or 0. Inlined
// into the scans, whose character-by-character loops it is most of.
[[gnu::always_inline]] inline size_t WhiteStartingAt(Bytes p, size_t avail) {
  if (IsAsciiWhite(p[0])) return 1;
  if (avail >= 2 && IsWhite2(p[0], p[1])) return 2;
  if (avail >= 3 && p[2] >= 0x80 && IsWhite3(p[0], p[1], p[2])) return 3;
  return 0;
}

// Length of the white-space character that ends just before p[end], or 0.
[[gnu::always_inline]] inline size_t WhiteEndingAt(Bytes p, size_t end) {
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
    if (WhiteAfter(a, b) != 0) return 2;
  }
  if (n >= 1 && kTables.lead[p[n - 1]]) return 1;
  return 0;
}

}  // namespace hashsum
