# SPDX-License-Identifier: Apache-2.0
# What the compile checks for other systems share (included by
# cmake/toolchain-{freebsd,illumos,macos}.cmake, once they have named the
# system): a build configured as for that system, against its installed
# headers in the folder that HASHSUM_CHECK_SYSROOT names in the environment,
# of which every file is compiled and nothing linked (`./build.sh
# system-check NAME`). Only headers are at hand, so CMake's own checks
# compile without linking.
set(HASHSUM_CHECK_SYSROOT "$ENV{HASHSUM_CHECK_SYSROOT}")
if(NOT IS_DIRECTORY "${HASHSUM_CHECK_SYSROOT}")
  message(FATAL_ERROR "HASHSUM_CHECK_SYSROOT names no folder of the system's headers: "
                      "'${HASHSUM_CHECK_SYSROOT}'")
endif()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH ${HASHSUM_CHECK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (which FindOpenSSL asks first) must not offer the host's files.
set(ENV{PKG_CONFIG_LIBDIR} ${HASHSUM_CHECK_SYSROOT}/usr/lib/pkgconfig)
# The libraries: one empty file of the build tree, for the find modules,
# which ask that they exist.
file(TOUCH ${CMAKE_BINARY_DIR}/not-linked.a)
foreach(_library IN ITEMS OPENSSL_CRYPTO_LIBRARY HASHSUM_CRYPTO_ARCHIVE GTEST_LIBRARY
                          GTEST_MAIN_LIBRARY)
  set(${_library} ${CMAKE_BINARY_DIR}/not-linked.a CACHE FILEPATH "")
endforeach()
# FreeBSD and illumos: Debian's clang 19 for the target that the toolchain
# file names, with the folder as the system's root.
if(HASHSUM_CHECK_CLANG_TARGET)
  set(CMAKE_CXX_COMPILER clang++-19)
  set(CMAKE_CXX_COMPILER_TARGET ${HASHSUM_CHECK_CLANG_TARGET})
  set(CMAKE_SYSROOT ${HASHSUM_CHECK_SYSROOT})
endif()
