# SPDX-License-Identifier: Apache-2.0
# What the cross builds for Linux share (included by cmake/toolchain-*.cmake,
# which set HASHSUM_CROSS_TRIPLE and HASHSUM_CROSS_NAME first, and
# HASHSUM_CROSS_MULTIARCH where Debian's folder name is not the triple): Debian's
# cross compiler for the triple, and the target's OpenSSL and GoogleTest from
# its own Debian packages unpacked into a folder of their own
# (build-cross-NAME/sysroot, made by `./build.sh cross NAME`; or the folder
# HASHSUM_CROSS_SYSROOT names in the environment).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${HASHSUM_CROSS_TRIPLE}-g++)
if(NOT HASHSUM_CROSS_MULTIARCH)
  set(HASHSUM_CROSS_MULTIARCH ${HASHSUM_CROSS_TRIPLE})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${HASHSUM_CROSS_MULTIARCH})

if(DEFINED ENV{HASHSUM_CROSS_SYSROOT})
  set(HASHSUM_CROSS_SYSROOT "$ENV{HASHSUM_CROSS_SYSROOT}")
else()
  cmake_path(SET HASHSUM_CROSS_SYSROOT NORMALIZE
    "${CMAKE_CURRENT_LIST_DIR}/../build-cross-${HASHSUM_CROSS_NAME}/sysroot")
endif()
# Libraries, headers and package files from the target's folder only; the
# programs that run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH ${HASHSUM_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${HASHSUM_CROSS_SYSROOT}/usr/include/${HASHSUM_CROSS_MULTIARCH} ${HASHSUM_CROSS_SYSROOT}/usr/include)
# pkg-config (which FindOpenSSL asks first) sees the target's files only.
set(ENV{PKG_CONFIG_LIBDIR} ${HASHSUM_CROSS_SYSROOT}/usr/lib/${HASHSUM_CROSS_MULTIARCH}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${HASHSUM_CROSS_SYSROOT})
# Every executable static, the test runner too, so that running one needs
# none of the target's shared libraries (nor, under emulation, a loader).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
