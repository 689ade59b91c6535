// SPDX-License-Identifier: Apache-2.0
#include "digest/catalogue.h"

namespace hashsum {

// Scans the table in order; the pointer returned is into HashNames itself, never owned.
const HashName* LookupHashName(std::string_view name) {
  for (const HashName& entry : HashNames) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace hashsum
