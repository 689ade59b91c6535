# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): cpack's
# own archive writer stores every hard link as a full copy, so the nine
# command names would each be a separate copy of the executable. The package
# is made again from the same staging folder with tools that keep hard links:
# dpkg-deb for the Debian package, tar for the .tar.gz.

function(_hashsum_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "${_command}: ${_status} ${_error}")
  endif()
endfunction()

set(_stage "${CPACK_TEMPORARY_DIRECTORY}")
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(_package MATCHES "\\.deb$")
    # The staging folder also holds cpack's own work files: the installed
    # tree (its top entries as cpack packed them) moves to a root of its own.
    set(_root "${_stage}.hard-links")
    file(REMOVE_RECURSE "${_root}")
    file(MAKE_DIRECTORY "${_root}/DEBIAN")
    execute_process(COMMAND dpkg-deb --fsys-tarfile "${_package}" COMMAND tar --list
      OUTPUT_VARIABLE _entries RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "Cannot list ${_package}: ${_status}")
    endif()
    string(REPLACE "\n" ";" _entries "${_entries}")
    foreach(_entry IN LISTS _entries)
      if(_entry MATCHES "^\\./([^/]+)/?$")
        file(RENAME "${_stage}/${CMAKE_MATCH_1}" "${_root}/${CMAKE_MATCH_1}")
      endif()
    endforeach()
    # cpack's control files, with Installed-Size recounted: cpack counts
    # each link as a copy, du counts a file once.
    _hashsum_run(dpkg-deb --control "${_package}" "${_root}/DEBIAN")
    execute_process(COMMAND du -sk --exclude=DEBIAN "${_root}" OUTPUT_VARIABLE _du)
    string(REGEX MATCH "^[0-9]+" _kib "${_du}")
    file(READ "${_root}/DEBIAN/control" _fields)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${_kib}" _fields "${_fields}")
    file(WRITE "${_root}/DEBIAN/control" "${_fields}")
    _hashsum_run(dpkg-deb --root-owner-group --build "${_root}" "${_package}")
  elseif(_package MATCHES "\\.tar\\.gz$")
    get_filename_component(_parent "${_stage}" DIRECTORY)
    get_filename_component(_top "${_stage}" NAME)
    if(DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY AND NOT CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
      set(_parent "${_stage}")
      set(_top .)
    endif()
    _hashsum_run(tar --create --gzip --file "${_package}" --sort=name --owner=0 --group=0 --numeric-owner
      --directory "${_parent}" "${_top}")
  endif()
endforeach()
