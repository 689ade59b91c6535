# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the staged tree before it makes a package
# (CPACK_PRE_BUILD_SCRIPTS); acts for the Debian package only, and turns the
# installed tree into what Debian policy asks of a package: the command names
# as relative symbolic links (a package holds no hard links), compressed
# manual pages, whose alias pages become symbolic links too, and in
# usr/share/doc/hashsum a machine-readable copyright file and changelog.gz.
# Variables from cmake/package.cmake: CPACK_HASHSUM_*.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# Policy wants the libraries linked dynamically, so that their security
# updates reach the program.
if(CPACK_HASHSUM_STATIC_EXECUTABLE)
  message(FATAL_ERROR "The Debian package is made from the dynamically linked build: "
                      "configure with -DHASHSUM_STATIC=OFF. The static build's package is the .tar.gz.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package_run.cmake)

# Where a folder of the install lies in the staged tree.
function(_hashsum_staged dir out)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CPACK_PACKAGING_INSTALL_PREFIX}/${dir}")
  endif()
  set(${out} "${CPACK_TEMPORARY_DIRECTORY}${dir}" PARENT_SCOPE)
endfunction()

# Replaces `path` with a symbolic link to `target`, written relative to the
# link's folder.
function(_hashsum_relative_link target path)
  get_filename_component(_dir "${path}" DIRECTORY)
  file(RELATIVE_PATH _relative "${_dir}" "${target}")
  file(REMOVE "${path}")
  file(CREATE_LINK "${_relative}" "${path}" SYMBOLIC)
endfunction()

_hashsum_staged("${CPACK_HASHSUM_BINDIR}" _bindir)
_hashsum_staged("${CPACK_HASHSUM_NAMES_BINDIR}" _namesdir)
foreach(_name IN LISTS CPACK_HASHSUM_COMMAND_NAMES)
  _hashsum_relative_link("${_bindir}/hashsum" "${_namesdir}/${_name}")
endforeach()

# A page that only sources another (`.so man1/hashsum.1`, resolved in its
# own manual tree) becomes a link to that page; every other page is
# compressed, without a time stamp so that the package is reproducible.
foreach(_tree IN LISTS CPACK_HASHSUM_MAN_TREES)
  _hashsum_staged("${_tree}" _tree)
  file(GLOB _pages "${_tree}/man*/*.[1-9]")
  foreach(_page IN LISTS _pages)
    file(READ "${_page}" _text)
    if(_text MATCHES "^\\.so ([^\n]+)\n?$")
      _hashsum_relative_link("${_tree}/${CMAKE_MATCH_1}.gz" "${_page}.gz")
      file(REMOVE "${_page}")
    else()
      _hashsum_run(gzip -9n "${_page}")
    endif()
  endforeach()
endforeach()

# The copyright file names the licence, whose text every Debian system has
# in /usr/share/common-licenses: the copy of LICENSE goes.
_hashsum_staged("${CPACK_HASHSUM_DOCDIR}" _docdir)
set(_debian "${CPACK_HASHSUM_SOURCE_DIR}/packaging/debian")
file(REMOVE "${_docdir}/LICENSE")
file(COPY "${_debian}/copyright" DESTINATION "${_docdir}")
# The changelog's latest entry must be this version's; its maintainer is the
# package's.
file(READ "${_debian}/changelog" _changelog)
if(NOT _changelog MATCHES "^hashsum \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${_debian}/changelog: its first entry is not version ${CPACK_PACKAGE_VERSION}: "
                      "add one for it")
endif()
string(CONFIGURE "${_changelog}" _changelog @ONLY)
file(WRITE "${_docdir}/changelog" "${_changelog}")
_hashsum_run(gzip -9n "${_docdir}/changelog")
