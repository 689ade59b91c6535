// SPDX-License-Identifier: Apache-2.0
// What only the operating system can tell, answered differently by each:
// one file per system (system_linux.cc, system_sunos.cc, system_freebsd.cc,
// system_darwin.cc), chosen by the build, and system_other.cc for the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/residency.h"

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

// How much of the bytes [offset, offset + length) of the open regular file
// `fd` the system holds in its page cache; kUnknown where it does not tell.
Residency SystemResidency(int fd, uint64_t offset, uint64_t length);

// When the file's data or status last changed, in nanoseconds since the
// epoch, from its status (the field's name differs between systems).
int64_t ChangeTime(const struct stat& st);

// The processor the calling thread runs on at this moment, or -1 where the
// system does not say.
int CurrentProcessor();

}  // namespace hashsum
