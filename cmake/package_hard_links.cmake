# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): cpack's
# own archive writer stores every hard link as a full copy, so the nine
# command names would each be a separate copy of the executable in the
# .tar.gz. It is made again from the same staging folder with tar, which
# keeps hard links. (The Debian package holds symbolic links instead:
# cmake/package_debian.cmake.)

# Options that make the archive the same from one run to the next (names in
# order, root as owner) where the tar at hand has them; any tar will do
# without them.
execute_process(COMMAND tar --version OUTPUT_VARIABLE _tar_version ERROR_QUIET)
if(_tar_version MATCHES "GNU tar")
  set(_tar_options --sort=name --owner=0 --group=0 --numeric-owner)
elseif(_tar_version MATCHES "bsdtar")
  set(_tar_options --uid 0 --gid 0 --numeric-owner)
else()
  set(_tar_options "")
endif()

set(_stage "${CPACK_TEMPORARY_DIRECTORY}")
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  get_filename_component(_parent "${_stage}" DIRECTORY)
  get_filename_component(_top "${_stage}" NAME)
  if(DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY AND NOT CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    set(_parent "${_stage}")
    set(_top .)
  endif()
  # gzip -n: no time stamp in the compressed stream either.
  execute_process(COMMAND tar -cf - ${_tar_options} -C "${_parent}" "${_top}"
    COMMAND gzip -9n OUTPUT_FILE "${_package}" RESULTS_VARIABLE _statuses ERROR_VARIABLE _error)
  if(NOT _statuses MATCHES "^0;0$")
    message(FATAL_ERROR "tar | gzip for ${_package}: ${_statuses} ${_error}")
  endif()
endforeach()
