# SPDX-License-Identifier: Apache-2.0
# Linux on i386: 32-bit, little-endian. The tests run as they are where the
# x86-64 kernel runs 32-bit programs, else under user-mode emulation
# (`./build.sh cross i386`; cmake/cross_emulator.cmake).
set(HASHSUM_CROSS_NAME i386)
set(HASHSUM_CROSS_TRIPLE i686-linux-gnu)
set(HASHSUM_CROSS_MULTIARCH i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HASHSUM_CROSS_EMULATOR qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux.cmake)
