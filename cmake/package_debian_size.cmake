# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# cpack counts the size of a symbolic link's target into the Debian
# package's Installed-Size, so the nine links of
# cmake/package_debian.cmake would count as nine copies of the executable.
# The package is unpacked, its size counted as dpkg-gencontrol counts it
# (each file and link in KiB rounded up, once per hard-linked file, each
# directory 1) and made again with dpkg-deb.

include(${CMAKE_CURRENT_LIST_DIR}/package_run.cmake)

foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  set(_root "${CPACK_TEMPORARY_DIRECTORY}.installed-size")
  file(REMOVE_RECURSE "${_root}")
  _hashsum_run(dpkg-deb --raw-extract "${_package}" "${_root}")
  file(GLOB_RECURSE _entries LIST_DIRECTORIES true "${_root}/*")
  set(_kib 0)
  foreach(_entry IN LISTS _entries)
    if(_entry MATCHES "^${_root}/DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${_entry}")
      math(EXPR _kib "${_kib} + 1")
    elseif(IS_DIRECTORY "${_entry}")
      math(EXPR _kib "${_kib} + 1")
    else()
      file(SIZE "${_entry}" _bytes)
      math(EXPR _kib "${_kib} + (${_bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${_root}/DEBIAN/control" _fields)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${_kib}" _fields "${_fields}")
  file(WRITE "${_root}/DEBIAN/control" "${_fields}")
  _hashsum_run(dpkg-deb --root-owner-group --build "${_root}" "${_package}")
  file(REMOVE_RECURSE "${_root}")
endforeach()
