// SPDX-License-Identifier: Apache-2.0
// What only the operating system can tell, answered differently by each:
// one file per system (system_linux.cc, system_sunos.cc, system_freebsd.cc,
// system_darwin.cc), chosen by the build, and system_other.cc for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"

struct stat;

namespace hashsum {

// The path the executable was started under, as the system recorded it at
// exec time: relative or absolute, without symbolic links resolved where the
// system keeps it so; empty when nothing is recorded. `argv0` serves only
// where the system records nothing (system_other.cc: SearchCommand).
std::string RecordedExecName(std::string_view argv0);

// The processors this process may run on (its affinity mask or processor
// set, where the system has one, so that `taskset` and container limits
// count), at least 1.
int UsableCpuCount();

// What a pipe holds by default before its writer has to wait: a read that
// brings this much found the pipe full. For a descriptor whose own pipe the
// system tells of, Disk::PipeBytes asks it instead.
size_t DefaultPipeBytes();

// When the file's bytes last changed (its modification time), in
// nanoseconds since the epoch, from its status (the field's name differs
// between systems). Not its change time: that moves for a change of mode,
// owner or links as well, which leaves the bytes alone.
int64_t ModificationTime(const struct stat& st);

// What the status of the open file `fd` tells of it (Disk::StatusFactsOf).
StatusFacts FileStatusFacts(int fd);

// What is taken of a file system whose stamps were not measured: as coarse
// as the slowest kernel clock (100 Hz), that clock two ticks late, as the
// coarse clock of Linux was measured to be.
inline constexpr StatusFacts kUnmeasuredStamps{10000000, 20000000};
// A file system of FAT: even seconds.
inline constexpr StatusFacts kFatStamps{2000000000, 20000000};

// Gives the calling thread a descriptor table of its own, holding only
// standard input, output and error, where the system has such a thing; the
// threads it starts afterwards share that table. True if it did. Threads
// that open and close files at a high rate in one shared table wait on its
// lock: 100,000 empty files on 15 processors spent two thirds of their
// processor time there. Only for a thread whose table others still use (one
// the process's main thread started): on a table's only user it would close
// that thread's own descriptors past the standard three.
bool SeparateDescriptorTable();

// Reads up to `size` bytes from the file's offset, as read() does, but only
// what the system holds in memory: -1 with errno EAGAIN where the read
// would have to wait for the device. Where the system cannot tell (no
// such read, or not on this file system), a plain read.
long ReadIfInMemory(int fd, void* buf, size_t size);

}  // namespace hashsum
