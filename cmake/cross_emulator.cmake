# SPDX-License-Identifier: Apache-2.0
# Where a cross build's programs run (the test runner, at build time to list
# its tests, and the executable it starts): as they are where the kernel
# itself runs them (i386 on an x86-64 kernel with 32-bit support), else
# under the user-mode emulator the toolchain file names
# (HASHSUM_CROSS_EMULATOR), started explicitly: CMAKE_CROSSCOMPILING_EMULATOR.
# A tiny static program of the target tells which. An emulator registered
# with the kernel (binfmt_misc) runs it too, but the tests must know they
# run emulated (and it may lose argv[0]): the explicit one is taken there.
# HASHSUM_CROSS_EMULATE takes it even where the kernel runs the program, to
# test that way on any machine. An emulator given on the command line is
# kept as it is.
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

# The enabled binfmt_misc entry that claims the program at `path`, if any:
# its magic bytes, under its mask, at its offset.
function(_hashsum_registered_for path out)
  set(${out} "" PARENT_SCOPE)
  file(GLOB entries /proc/sys/fs/binfmt_misc/*)
  list(FILTER entries EXCLUDE REGEX "/(register|status)$")
  foreach(entry IN LISTS entries)
    file(STRINGS "${entry}" lines)
    if(NOT "enabled" IN_LIST lines OR NOT lines MATCHES "(^|;)magic ([0-9a-f]+)")
      continue()
    endif()
    set(magic "${CMAKE_MATCH_2}")
    string(LENGTH "${magic}" digits)
    string(REPEAT "f" ${digits} mask)
    if(lines MATCHES "(^|;)mask ([0-9a-f]+)")
      set(mask "${CMAKE_MATCH_2}")
    endif()
    set(offset 0)
    if(lines MATCHES "(^|;)offset ([0-9]+)")
      set(offset "${CMAKE_MATCH_2}")
    endif()
    math(EXPR bytes "${digits} / 2")
    math(EXPR last "${digits} - 2")
    file(READ "${path}" head OFFSET ${offset} LIMIT ${bytes} HEX)
    string(LENGTH "${head}" read)
    if(NOT read EQUAL digits)
      continue()
    endif()
    set(claims TRUE)
    foreach(at RANGE 0 ${last} 2)
      string(SUBSTRING "${magic}" ${at} 2 m)
      string(SUBSTRING "${head}" ${at} 2 h)
      string(SUBSTRING "${mask}" ${at} 2 k)
      math(EXPR m "0x${m} & 0x${k}")
      math(EXPR h "0x${h} & 0x${k}")
      if(NOT m EQUAL h)
        set(claims FALSE)
        break()
      endif()
    endforeach()
    if(claims)
      set(${out} "${entry}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
_hashsum_registered_for("${_probe_dir}/probe" _registered)

if(_probe_status STREQUAL "0" AND NOT _registered AND NOT HASHSUM_CROSS_EMULATE)
  message(NOTICE "${CMAKE_SYSTEM_PROCESSOR}: the kernel runs the target's programs; "
                 "the tests run as they are")
else()
  find_program(HASHSUM_CROSS_EMULATOR_PATH ${HASHSUM_CROSS_EMULATOR} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HASHSUM_CROSS_EMULATOR_PATH}")
  if(HASHSUM_CROSS_EMULATE)
    set(_why "HASHSUM_CROSS_EMULATE is on")
  elseif(_registered)
    set(_why "the kernel hands the target's programs to an emulator (${_registered})")
  else()
    set(_why "the kernel does not run the target's programs")
  endif()
  message(NOTICE "${CMAKE_SYSTEM_PROCESSOR}: ${_why}; "
                 "the tests run under ${HASHSUM_CROSS_EMULATOR_PATH}")
endif()
