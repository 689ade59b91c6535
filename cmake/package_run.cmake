# SPDX-License-Identifier: Apache-2.0
# For the scripts cpack runs around the packages (cmake/package_debian*.cmake):
# runs a command, and stops the packaging with its message if it fails.
function(_hashsum_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "${_command}: ${_status} ${_error}")
  endif()
endfunction()
