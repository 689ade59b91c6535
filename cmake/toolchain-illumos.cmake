# SPDX-License-Identifier: Apache-2.0
# illumos on x86-64, compiled only, by Debian's clang 19 against the system's
# installed headers, with GCC's libstdc++ in its Solaris configuration
# (`./build.sh system-check illumos`). clang's illumos target defines no
# __sun__: the Solaris one does.
set(CMAKE_SYSTEM_NAME SunOS)
set(CMAKE_SYSTEM_PROCESSOR i86pc)
set(HASHSUM_CHECK_CLANG_TARGET x86_64-pc-solaris2.11)
include(${CMAKE_CURRENT_LIST_DIR}/system_check.cmake)
# clang has no C++ library of its own for the target: GCC's is named.
set(CMAKE_CXX_FLAGS_INIT -nostdinc++)
set(_cxx ${CMAKE_SYSROOT}/usr/include/c++/12)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${_cxx} ${_cxx}/x86_64-pc-solaris2.11 ${_cxx}/backward)
