// SPDX-License-Identifier: Apache-2.0
// Using the bytes of a mapped file where they lie. A file mapped into
// memory that is shortened by another process, or whose device fails, does
// not fail a read: touching the lost bytes raises SIGBUS, which would end
// the process. Here that touch only ends the use, and the caller reads on
// as it would have without the mapping.
#pragma once

#include <cstddef>

namespace hashsum {

using UseBytes = void (*)(void* context, const char* bytes, size_t size);

// Hands the `length` bytes at `bytes` (from Disk::Map) to `use`, in order, a
// few pages at a time, the pages ahead brought towards the processor
// meanwhile. False when the bytes gave out under the mapping, or cannot be
// used safely here: `use` may then have had some of them, and must start
// again from before them.
// `use` must let the stack unwind without running anything (no locks, no
// objects with destructors).
bool UseMapped(const char* bytes, size_t length, UseBytes use, void* context);

// Hands the `length` bytes at `bytes`, fresh from the device or the system's
// memory rather than from the processor's caches, to `use` in the same way,
// a page at a time with the pages ahead asked for. UseMapped's own loop.
void UsePaged(const char* bytes, size_t length, UseBytes use, void* context);

// False in a build that cannot survive a lost byte (one with
// ThreadSanitizer, which keeps a fault in its own copying routines from the
// handler): there UseMapped uses nothing, and every file is read.
bool CanUseMapped();

}  // namespace hashsum
