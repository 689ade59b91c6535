// SPDX-License-Identifier: Apache-2.0
// Systems that keep no record of the name handed to exec.
#include "platform/recorded_name.h"

namespace hashsum {

std::string RecordedExecName() { return {}; }

}  // namespace hashsum
