// SPDX-License-Identifier: Apache-2.0
#include "digest/file_failure.h"

#include <cerrno>

#include "platform/output.h"
#include "text/control_escape.h"

namespace hashsum {

std::string FailureMessage(std::string_view name, const FileFailure& failure) {
  std::string message = "hashsum: ";
  message += EscapeControls(name);
  message += ": ";
  // A failed read that left no errno (it cannot happen) still says it failed.
  message += failure.changed ? std::string_view("file changed as we read it")
                             : ErrorText(failure.read_error != 0 ? failure.read_error : EIO);
  message += '\n';
  return message;
}

}  // namespace hashsum
