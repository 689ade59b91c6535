// SPDX-License-Identifier: Apache-2.0
#include "lanes_in_memory.h"

#include <algorithm>
#include <cstdint>

#include "digest/digest_state.h"
#include "lanes/lane_set.h"

namespace hashsum::test {

namespace {

// One lane's message: its whole blocks where they lie, then its padding.
struct Lane {
  size_t message = 0;
  const unsigned char* at = nullptr;
  size_t left = 0;  // blocks left at `at`
  // False while `at` walks the message's own blocks, true once it points into `padding`; a lane's
  // digest is due only when `left` reaches 0 with this set.
  bool padded = false;
  unsigned char padding[kMaxPadding];
};

}  // namespace

std::vector<std::string> DigestInLanes(const LaneFamily& family, const LaneKernel& kernel,
                                       const std::vector<std::string_view>& messages, size_t step) {
  LaneSet set(family, kernel);
  const size_t block = family.block;
  std::vector<std::string> digests(messages.size());
  std::vector<Lane> lanes(set.Lanes());
  std::vector<bool> busy(set.Lanes(), false);
  size_t next = 0;
  // Gives lane `l` the next message, or leaves it idle when none remain. A message shorter than
  // one block leaves `left` at 0, so each call is followed by a check that moves on to the
  // padding.
  const auto take = [&](size_t l) {
    busy[l] = next < messages.size();
    if (!busy[l]) return;
    Lane& lane = lanes[l];
    lane.message = next++;
    const std::string_view bytes = messages[lane.message];
    lane.at = reinterpret_cast<const unsigned char*>(bytes.data());
    lane.left = bytes.size() / block;
    lane.padded = false;
    set.Start(l);
  };
  // The tail starts after the last whole block: with 64-byte blocks, a 150-byte message has 2
  // whole blocks and pads from byte 128, with 22 bytes left over.
  const auto to_padding = [&](Lane& lane) {
    const std::string_view bytes = messages[lane.message];
    lane.left =
        Pad(family, bytes.size(),
            reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() / block * block,
            lane.padding);
    lane.at = lane.padding;
    lane.padded = true;
  };
  for (size_t l = 0; l < lanes.size(); ++l) {
    take(l);
    if (busy[l] && lanes[l].left == 0) to_padding(lanes[l]);
  }
  std::vector<const unsigned char*> data(lanes.size());
  for (;;) {
    size_t blocks = step;
    const unsigned char* any = nullptr;
    for (size_t l = 0; l < lanes.size(); ++l) {
      if (!busy[l]) continue;
      // The shortest lane sets the pace: with 3 and 1 blocks left, one block is run, so no lane
      // reads past its end.
      blocks = std::min(blocks, lanes[l].left);
      any = lanes[l].at;
    }
    if (any == nullptr) break;
    // Idle lanes are pointed at a busy lane's data, which has at least `blocks` blocks to read;
    // their results are never collected.
    for (size_t l = 0; l < lanes.size(); ++l) data[l] = busy[l] ? lanes[l].at : any;
    set.Advance(data.data(), blocks);
    for (size_t l = 0; l < lanes.size(); ++l) {
      if (!busy[l]) continue;
      Lane& lane = lanes[l];
      lane.at += blocks * block;
      lane.left -= blocks;
      if (lane.left > 0) continue;
      if (!lane.padded) {
        to_padding(lane);
        continue;
      }
      DigestBytes digest;
      digest.size = family.digest;
      set.Finish(l, digest.bytes);
      // Stored by message number, since lanes can finish out of order.
      digest.AppendHexTo(digests[lane.message]);
      take(l);
      if (busy[l] && lanes[l].left == 0) to_padding(lanes[l]);
    }
  }
  return digests;
}

}  // namespace hashsum::test
