#include "digest/trimmed_digest.h"

#include <utility>

namespace hashsum {

namespace {

using Bytes = const unsigned char*;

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
size_t WhiteAt(Bytes p, size_t avail) {
  if (IsAsciiWhite(p[0])) return 1;
  if (avail >= 2 && IsWhite2(p[0], p[1])) return 2;
  if (avail >= 3 && p[2] >= 0x80 && IsWhite3(p[0], p[1], p[2])) return 3;
  return 0;
}

// Length of the white-space character that ends just before p[end], or 0.
size_t WhiteBefore(Bytes p, size_t end) {
  if (IsAsciiWhite(p[end - 1])) return 1;
  if (end >= 2 && IsWhite2(p[end - 2], p[end - 1])) return 2;
  if (end >= 3 && p[end - 1] >= 0x80 && IsWhite3(p[end - 3], p[end - 2], p[end - 1])) return 3;
  return 0;
}

// How many trailing bytes could begin a white-space character that the next
// chunk completes.
size_t OpenPrefix(Bytes p, size_t n) {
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

}  // namespace

TrimmedDigest::TrimmedDigest(const HashName& hash)
    : hash_(hash), committed_(std::make_unique<DigestState>(hash)) {}

void TrimmedDigest::Feed(std::string_view chunk) {
  std::string_view data = chunk;
  if (!carry_.empty()) {
    scratch_.assign(carry_);
    scratch_.append(chunk);
    data = scratch_;
    carry_.clear();
  }
  const size_t open = OpenPrefix(reinterpret_cast<Bytes>(data.data()), data.size());
  carry_.assign(data.substr(data.size() - open));
  Process(data.substr(0, data.size() - open));
}

std::string TrimmedDigest::Finish() {
  // A prefix that never got completed is an ill-formed character: data.
  std::string rest;
  rest.swap(carry_);
  Process(rest);
  return committed_->FinishHex();
}

void TrimmedDigest::Process(std::string_view data) {
  if (data.empty()) return;
  auto p = reinterpret_cast<Bytes>(data.data());
  size_t n = data.size();
  if (!started_) {
    size_t i = 0;
    while (i < n) {
      const size_t w = WhiteAt(p + i, n - i);
      if (w == 0) break;
      i += w;
    }
    if (i == n) return;
    started_ = true;
    p += i;
    n -= i;
  }
  size_t end = n;
  while (end > 0) {
    const size_t w = WhiteBefore(p, end);
    if (w == 0) break;
    end -= w;
  }
  if (end > 0) {
    // Data follows the held white space, which is therefore interior.
    if (spilled_) {
      std::swap(committed_, spill_);
      spilled_ = false;
    } else {
      committed_->Update(held_);
    }
    held_.clear();
    committed_->Update(p, end);
  }
  Hold(std::string_view(reinterpret_cast<const char*>(p) + end, n - end));
}

void TrimmedDigest::Hold(std::string_view white) {
  if (white.empty()) return;
  if (spilled_) {
    spill_->Update(white);
  } else if (held_.size() + white.size() <= kMaxHeld) {
    held_.append(white);
  } else {
    if (!spill_) spill_ = std::make_unique<DigestState>(hash_);  // only long runs need it
    spill_->CopyFrom(*committed_);
    spill_->Update(held_);
    spill_->Update(white);
    held_.clear();
    spilled_ = true;
  }
}

}  // namespace hashsum
