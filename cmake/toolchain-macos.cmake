# SPDX-License-Identifier: Apache-2.0
# macOS on arm64, compiled only, by zig's clang, which carries the system's
# headers; the folder of the check holds zig's c++ (bin/c++) and the
# libraries' headers (`./build.sh system-check macos`).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
include(${CMAKE_CURRENT_LIST_DIR}/system_check.cmake)
set(CMAKE_CXX_COMPILER ${HASHSUM_CHECK_SYSROOT}/bin/c++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-macos)
