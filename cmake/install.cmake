# `cmake --install`: bin/hashsum, one hard link to it per algorithm name, and
# the manual page with one alias page per name.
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

install(TARGETS hashsum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Hard links, not symbolic ones: each name is then a file of its own that
# stays valid wherever the directory is copied or mounted. The prefix is read
# when the install runs, so that --prefix and DESTDIR apply.
install(CODE "
  set(_names \"${HASHSUM_COMMAND_NAMES}\")
  set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${_bindir}\")
    set(_bindir \"\${CMAKE_INSTALL_PREFIX}/\${_bindir}\")
  endif()
  set(_bindir \"\$ENV{DESTDIR}\${_bindir}\")
  foreach(_name IN LISTS _names)
    message(STATUS \"Installing: \${_bindir}/\${_name} (hard link to hashsum)\")
    file(CREATE_LINK \"\${_bindir}/hashsum\" \"\${_bindir}/\${_name}\" RESULT _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR \"Cannot link \${_bindir}/\${_name}: \${_result}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_bindir}/\${_name}\")
  endforeach()
")

# The manual page, and for every name a one-line page that sources it, so
# that `man sha256sum` finds it.
set(_hashsum_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man1)
set(_hashsum_alias_pages "")
foreach(_name IN LISTS HASHSUM_COMMAND_NAMES)
  file(CONFIGURE OUTPUT ${_hashsum_man_dir}/${_name}.1 CONTENT ".so man1/hashsum.1\n")
  list(APPEND _hashsum_alias_pages ${_hashsum_man_dir}/${_name}.1)
endforeach()
install(FILES doc/hashsum.1 ${_hashsum_alias_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
