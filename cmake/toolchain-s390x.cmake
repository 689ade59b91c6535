# SPDX-License-Identifier: Apache-2.0
# Linux on s390x: 64-bit, big-endian. The tests run under user-mode
# emulation (`./build.sh cross s390x`), unless an emulator is registered with
# the kernel (cmake/cross_emulator.cmake).
set(HASHSUM_CROSS_NAME s390x)
set(HASHSUM_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HASHSUM_CROSS_EMULATOR qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux.cmake)
