// SPDX-License-Identifier: Apache-2.0
// How many processors this process may run on.
#pragma once

namespace hashsum {

// The processors in the process's affinity mask (so `taskset` and container
// limits count), at least 1.
int UsableCpuCount();

}  // namespace hashsum
