// SPDX-License-Identifier: Apache-2.0
// The makers' contact banner.
#pragma once

#include "platform/output.h"

namespace hashsum {

// Five lines: web address, separator, QQ number, e-mail address, separator.
// The three values are fixed when the program is built.
void AuthorInformation(LineSink& out);

}  // namespace hashsum
