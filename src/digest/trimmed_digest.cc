// SPDX-License-Identifier: Apache-2.0
#include "digest/trimmed_digest.h"

#include <utility>

#include "digest/white_scan.h"

namespace hashsum {

TrimmedDigest::TrimmedDigest(const HashName& hash)
    : hash_(hash), committed_(std::make_unique<DigestState>(hash)) {}

void TrimmedDigest::Feed(std::string_view chunk) {
  if (!carry_.empty()) {
    if (chunk.size() < 2) {
      // Maybe still not enough to tell: wait with the few bytes there are.
      carry_.append(chunk);
      const std::string data = std::exchange(carry_, {});
      Feed(data);
      return;
    }
    // The carried prefix either grows into a white-space character with the
    // chunk's first bytes or stands alone as data; either way the chunk can
    // go on from there without being copied.
    std::string head = std::exchange(carry_, {});
    const size_t have = head.size();
    head.append(chunk.substr(0, 2));
    const size_t w = WhiteAt(head);
    const size_t taken = w > have ? w - have : 0;
    head.resize(have + taken);
    Process(head);
    chunk.remove_prefix(taken);
  }
  const size_t open = OpenPrefix(chunk);
  carry_.assign(chunk.substr(chunk.size() - open));
  Process(chunk.substr(0, chunk.size() - open));
}

std::string TrimmedDigest::Finish() {
  // A prefix that never got completed is an ill-formed character: data.
  std::string rest;
  rest.swap(carry_);
  Process(rest);
  return committed_->FinishHex();
}

void TrimmedDigest::Process(std::string_view data) {
  if (!started_) {
    data.remove_prefix(LeadingWhite(data));
    if (data.empty()) return;
    started_ = true;
  }
  if (data.empty()) return;
  const size_t end = data.size() - TrailingWhite(data);
  if (end > 0) {
    // Data follows the held white space, which is therefore interior.
    if (spilled_) {
      std::swap(committed_, spill_);
      spilled_ = false;
    } else {
      committed_->Update(held_);
    }
    held_.clear();
    committed_->Update(data.substr(0, end));
  }
  Hold(data.substr(end));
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
