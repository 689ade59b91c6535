# SPDX-License-Identifier: Apache-2.0
# Where a cross build's programs run (the test runner, at build time to list
# its tests, and the executable it starts): as they are where the kernel runs
# them (i386 on an x86-64 kernel with 32-bit support, or a processor for
# which an emulator is registered with the kernel), else under the user-mode
# emulator the toolchain file names (HASHSUM_CROSS_EMULATOR), started
# explicitly: CMAKE_CROSSCOMPILING_EMULATOR. A tiny static program of the
# target tells which; HASHSUM_CROSS_EMULATE takes the emulator even where
# the kernel runs it, to test that way on any machine. An emulator given on
# the command line is kept as it is.
option(HASHSUM_CROSS_EMULATE "Run a cross build's programs under the emulator even where the kernel runs them" OFF)
if(NOT CMAKE_CROSSCOMPILING OR NOT HASHSUM_CROSS_EMULATOR OR CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

set(_probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/hashsum_kernel_runs")
file(WRITE "${_probe_dir}/probe.cc" "int main() { return 0; }\n")
try_compile(_probe_built "${_probe_dir}/build" "${_probe_dir}/probe.cc"
  COPY_FILE "${_probe_dir}/probe" OUTPUT_VARIABLE _probe_output)
if(NOT _probe_built)
  message(FATAL_ERROR "A program of the target cannot be built:\n${_probe_output}")
endif()
execute_process(COMMAND "${_probe_dir}/probe" RESULT_VARIABLE _probe_status
  OUTPUT_QUIET ERROR_QUIET)

if(_probe_status STREQUAL "0" AND NOT HASHSUM_CROSS_EMULATE)
  message(NOTICE "${CMAKE_SYSTEM_PROCESSOR}: the kernel runs the target's programs; "
                 "the tests run as they are")
else()
  find_program(HASHSUM_CROSS_EMULATOR_PATH ${HASHSUM_CROSS_EMULATOR} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HASHSUM_CROSS_EMULATOR_PATH}")
  if(HASHSUM_CROSS_EMULATE)
    set(_why "HASHSUM_CROSS_EMULATE is on")
  else()
    set(_why "the kernel does not run the target's programs")
  endif()
  message(NOTICE "${CMAKE_SYSTEM_PROCESSOR}: ${_why}; "
                 "the tests run under ${HASHSUM_CROSS_EMULATOR_PATH}")
endif()
