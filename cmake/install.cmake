# SPDX-License-Identifier: Apache-2.0
# `cmake --install`: bin/hashsum and its manual page in the usual places, and
# the nine command names, hard links to bin/hashsum, with their alias manual
# pages. By default the names get a folder of their own,
# libexec/hashsum/{bin,man}: installed into bin they would come before the
# system's commands of the same names in the search path and change what
# every script calling them gets. A user who wants them puts that folder in
# front of PATH (and its man folder in front of MANPATH).
#
# The names are read from the program's own table, so that a row added there
# is installed without touching this file.

include(GNUInstallDirs)

set(HASHSUM_CATALOGUE ${CMAKE_CURRENT_SOURCE_DIR}/src/digest/catalogue.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HASHSUM_CATALOGUE})

# Rows of HashNames look like:    {"sha256sum", "SHA256", 32},
file(STRINGS ${HASHSUM_CATALOGUE} _hashsum_rows REGEX "^[ \t]*{\"[^\"]+\", \"[^\"]+\", [0-9]+},")
set(HASHSUM_COMMAND_NAMES "")
foreach(_row IN LISTS _hashsum_rows)
  string(REGEX REPLACE "^[ \t]*{\"([^\"]+)\".*" "\\1" _name "${_row}")
  list(APPEND HASHSUM_COMMAND_NAMES ${_name})
endforeach()
if(NOT HASHSUM_COMMAND_NAMES)
  message(FATAL_ERROR "No algorithm names found in ${HASHSUM_CATALOGUE}")
endif()

option(HASHSUM_INSTALL_NAMES_IN_BINDIR
  "Install the nine command names into the bin folder, ahead of the system's commands of the same names; an existing file is never replaced unless it is a hard link to hashsum"
  OFF)
if(HASHSUM_INSTALL_NAMES_IN_BINDIR)
  set(HASHSUM_NAMES_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(HASHSUM_NAMES_MANDIR ${CMAKE_INSTALL_MANDIR})
else()
  set(HASHSUM_NAMES_BINDIR ${CMAKE_INSTALL_LIBEXECDIR}/hashsum/bin)
  set(HASHSUM_NAMES_MANDIR ${CMAKE_INSTALL_LIBEXECDIR}/hashsum/man)
endif()

# The install-time half, in cmake/install_names.cmake: in bin, first refuse
# a clash, before anything is written; then install; then link. The names'
# own folder holds nothing but them, so there they are simply replaced.
install(CODE "
  set(HASHSUM_COMMAND_NAMES \"${HASHSUM_COMMAND_NAMES}\")
  set(HASHSUM_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(HASHSUM_NAMES_BINDIR \"${HASHSUM_NAMES_BINDIR}\")
")
install(SCRIPT cmake/install_names.cmake)
if(HASHSUM_INSTALL_NAMES_IN_BINDIR)
  install(CODE "hashsum_refuse_foreign_names()")
endif()

install(TARGETS hashsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# After the executable, and after it was stripped: stripping writes a new file.
install(CODE "hashsum_link_names()")

# The manual page, and for every name a one-line page that sources it, so
# that `man sha256sum` finds it. `.so` is resolved within the manual tree the
# alias page sits in, so the names' own tree gets a copy of the page as well.
set(_hashsum_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man1)
set(_hashsum_alias_pages "")
foreach(_name IN LISTS HASHSUM_COMMAND_NAMES)
  file(CONFIGURE OUTPUT ${_hashsum_man_dir}/${_name}.1 CONTENT ".so man1/hashsum.1\n")
  list(APPEND _hashsum_alias_pages ${_hashsum_man_dir}/${_name}.1)
endforeach()
install(FILES doc/hashsum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(NOT HASHSUM_NAMES_MANDIR STREQUAL CMAKE_INSTALL_MANDIR)
  install(FILES doc/hashsum.1 DESTINATION ${HASHSUM_NAMES_MANDIR}/man1)
endif()
install(FILES ${_hashsum_alias_pages} DESTINATION ${HASHSUM_NAMES_MANDIR}/man1)

# The licence, and what of other projects the executable carries (the static
# build carries libcrypto, the C library and the C++ runtime) under theirs.
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR})
