// SPDX-License-Identifier: Apache-2.0
// The name the operating system recorded for the executable at exec time.
#pragma once

#include <string>

namespace hashsum {

// As handed to exec, relative or absolute, without symbolic links resolved;
// empty when the system keeps none.
std::string RecordedExecName();

}  // namespace hashsum
