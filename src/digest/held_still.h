// SPDX-License-Identifier: Apache-2.0
// Whether a reading of a regular file saw bytes the file held: only where
// its status shows it held still while it was read. Two readings that agree
// prove nothing: a writer that keeps going back to the same states can have
// them torn alike twice.
#pragma once

#include <cstdint>

#include "platform/disk.h"

namespace hashsum {

// How long after a file's modification time `modified` a later change to
// its bytes may be stamped alike, and so show in no status, on a file
// system that stamps as `stamps` says: 0 where every change made after a
// status query shows. A time without a sub-second part is of a file system
// that keeps whole seconds (or was set so, which tells the same): a second
// at least, whatever the system says.
int64_t BlindSpan(int64_t modified, const StatusFacts& facts);

// Whether a change made while the clock went from `from` (read just before
// the status query that a reading is judged by) to `to` (read after its
// last) may have left `modified` as it was: whether that stretch meets the
// `span` from `modified` on (BlindSpan).
bool MayHideAChange(int64_t modified, int64_t span, int64_t from, int64_t to);

// Whether a regular file's size bounds its reading (StatusFacts::Sizes): a
// size of 0 only where sizes are exact (elsewhere a file that shows none
// may hold some), and no size on a kernel's own file systems.
bool SizeBounds(const PathStatus& status, const StatusFacts& facts);

// Whether the statuses taken before and after a reading that found `bytes`
// bytes show that the file held still through it: the same file, size and
// modification time, and, where the size bounds the reading (`bounded`),
// the reading ending exactly at that size. Its change time is not asked: it
// also moves for a change of mode, owner, links or attributes, which leave
// the bytes alone.
bool HeldStill(const PathStatus& before, const PathStatus& after, uint64_t bytes, bool bounded);

}  // namespace hashsum
