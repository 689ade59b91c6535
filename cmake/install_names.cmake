# SPDX-License-Identifier: Apache-2.0
# Run by `cmake --install` (and by cpack), not at configure time: makes the
# command names as hard links to the installed executable. Set before
# inclusion: HASHSUM_COMMAND_NAMES, HASHSUM_BINDIR (the executable's folder)
# and HASHSUM_NAMES_BINDIR (the names' folder), each relative to the prefix
# or absolute. The prefix is read now, so that --prefix and DESTDIR apply.

function(_hashsum_install_path dir out)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(${out} "$ENV{DESTDIR}${dir}" PARENT_SCOPE)
endfunction()

# The inode number of `path` itself (a symbolic link is not followed), or
# empty. CMake has no stat of its own; `ls -di` is POSIX.
function(_hashsum_inode path out)
  execute_process(COMMAND ls -di -- "${path}"
    OUTPUT_VARIABLE _line ERROR_QUIET RESULT_VARIABLE _status)
  if(_status EQUAL 0 AND _line MATCHES "^ *([0-9]+) ")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Stops the install before anything is written when a name's place holds a
# file that is not a hard link to the hashsum already installed: it may be
# another program of that name, and the links are made by replacing. A link
# of an earlier install is the same file as that install's hashsum (the
# executable is only replaced after this check), so reinstalling goes
# through.
function(hashsum_refuse_foreign_names)
  _hashsum_install_path("${HASHSUM_BINDIR}" _bindir)
  _hashsum_install_path("${HASHSUM_NAMES_BINDIR}" _namesdir)
  _hashsum_inode("${_bindir}/hashsum" _exe_inode)
  foreach(_name IN LISTS HASHSUM_COMMAND_NAMES)
    set(_path "${_namesdir}/${_name}")
    if(NOT EXISTS "${_path}" AND NOT IS_SYMLINK "${_path}")
      continue()
    endif()
    _hashsum_inode("${_path}" _inode)
    if(IS_SYMLINK "${_path}" OR _exe_inode STREQUAL "" OR NOT _inode STREQUAL _exe_inode)
      message(FATAL_ERROR
        "Refusing to replace ${_path}: it exists and is not a hard link to "
        "${_bindir}/hashsum. Nothing was installed. Move it away, or leave "
        "HASHSUM_INSTALL_NAMES_IN_BINDIR off to install the command names into "
        "a folder of their own.")
    endif()
  endforeach()
endfunction()

# Hard links, not symbolic ones: each name is then a file of its own that
# stays valid wherever the folder is copied or mounted.
function(hashsum_link_names)
  _hashsum_install_path("${HASHSUM_BINDIR}" _bindir)
  _hashsum_install_path("${HASHSUM_NAMES_BINDIR}" _namesdir)
  file(MAKE_DIRECTORY "${_namesdir}")
  set(_made "")
  foreach(_name IN LISTS HASHSUM_COMMAND_NAMES)
    message(STATUS "Installing: ${_namesdir}/${_name} (hard link to hashsum)")
    file(CREATE_LINK "${_bindir}/hashsum" "${_namesdir}/${_name}" RESULT _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Cannot link ${_namesdir}/${_name}: ${_result}")
    endif()
    list(APPEND _made "${_namesdir}/${_name}")
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} ${_made} PARENT_SCOPE)
endfunction()
