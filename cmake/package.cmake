# SPDX-License-Identifier: Apache-2.0
# `cpack`: a .tar.gz and, from the dynamically linked build, a Debian
# package, both made from the install rules (cmake/install.cmake), so that
# they hold what `cmake --install` puts under the prefix: the archive's top
# folder for the .tar.gz, /usr for the Debian package, which
# cmake/package_debian.cmake then brings in line with Debian policy.

set(CPACK_PACKAGE_NAME hashsum)
set(CPACK_PACKAGE_CONTACT "hashsum maintainers <${HASHSUM_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nine message-digest commands in one executable")
# The Debian package's prefix is /usr.
set(_hashsum_names_dir ${HASHSUM_NAMES_BINDIR})
if(NOT IS_ABSOLUTE "${_hashsum_names_dir}")
  set(_hashsum_names_dir /usr/${_hashsum_names_dir})
endif()
set(CPACK_PACKAGE_DESCRIPTION
  "One executable that answers to md5sum, sha1sum, sha256sum, sha384sum, sha512sum
and sha3sum224 to sha3sum512, expands file patterns itself and digests standard
input without its surrounding white space. It installs as hashsum; the nine
names lead to it from ${_hashsum_names_dir}.")
if(NOT HASHSUM_INSTALL_NAMES_IN_BINDIR)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
That folder is outside the search path, so that the system's commands of the
same names are left as they are: put it in front of PATH to use them.")
endif()
# The installed executable carries no debugging information; the build tree's
# copy keeps it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HASHSUM_WEBSITE}")
# dpkg-shlibdeps reads the dependencies off the executable. Without it cpack
# would make a package that declares none, so the Debian package is only
# offered where it is installed, and only for the dynamically linked build:
# Debian wants libraries linked dynamically, so that their security updates
# reach the program (cmake/package_debian.cmake refuses the static one).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(HASHSUM_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(CPACK_GENERATOR TGZ)
if(HASHSUM_FULLY_STATIC)
  message(STATUS "cpack makes the .tar.gz; the Debian package comes from -DHASHSUM_STATIC=OFF")
elseif(HASHSUM_DPKG_SHLIBDEPS)
  list(PREPEND CPACK_GENERATOR DEB)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian package dpkg-dev): cpack makes the .tar.gz only")
endif()

# What cmake/package_debian.cmake needs to know of the build.
set(CPACK_HASHSUM_STATIC_EXECUTABLE ${HASHSUM_FULLY_STATIC})
set(CPACK_HASHSUM_COMMAND_NAMES ${HASHSUM_COMMAND_NAMES})
set(CPACK_HASHSUM_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_HASHSUM_NAMES_BINDIR ${HASHSUM_NAMES_BINDIR})
set(CPACK_HASHSUM_MAN_TREES ${CMAKE_INSTALL_MANDIR} ${HASHSUM_NAMES_MANDIR})
list(REMOVE_DUPLICATES CPACK_HASHSUM_MAN_TREES)
set(CPACK_HASHSUM_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_HASHSUM_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_debian.cmake)
# Two packages are made again afterwards: cpack's archive writer would store
# each hard link of the .tar.gz as a full copy, and it counts each symbolic
# link of the Debian package as a copy of its target in Installed-Size.
# cpack's own Debian package is only read then, so compressing it would be
# time lost; dpkg-deb compresses the one that is kept.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_hard_links.cmake
  ${CMAKE_CURRENT_LIST_DIR}/package_debian_size.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE none)

include(CPack)
