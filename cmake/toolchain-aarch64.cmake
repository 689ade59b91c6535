# SPDX-License-Identifier: Apache-2.0
# Linux on aarch64: 64-bit, little-endian. The tests run under user-mode
# emulation (`./build.sh cross aarch64`), unless an emulator is registered with
# the kernel (cmake/cross_emulator.cmake).
set(HASHSUM_CROSS_NAME aarch64)
set(HASHSUM_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HASHSUM_CROSS_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross_linux.cmake)
