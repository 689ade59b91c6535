# SPDX-License-Identifier: Apache-2.0
# Linux on i386: 32-bit, little-endian. An x86-64 kernel runs the tests
# as they are (`./build.sh cross i386`).
set(HASHSUM_CROSS_NAME i386)
set(HASHSUM_CROSS_TRIPLE i686-linux-gnu)
set(HASHSUM_CROSS_MULTIARCH i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux.cmake)
