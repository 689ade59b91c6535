# SPDX-License-Identifier: Apache-2.0
# FreeBSD on x86-64, compiled only, by Debian's clang 19 against the system's
# installed headers, with LLVM's libc++ (`./build.sh system-check freebsd`).
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_PROCESSOR amd64)
set(HASHSUM_CHECK_CLANG_TARGET x86_64-unknown-freebsd14.1)
include(${CMAKE_CURRENT_LIST_DIR}/system_check.cmake)
