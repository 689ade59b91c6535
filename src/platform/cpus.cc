// SPDX-License-Identifier: Apache-2.0
#include "platform/cpus.h"

#include <sched.h>

namespace hashsum {

// Counts the calling thread's affinity bits, falling back to 1 when the kernel's mask outgrows
// `cpu_set_t`.
int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

}  // namespace hashsum
