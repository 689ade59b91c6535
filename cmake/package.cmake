# SPDX-License-Identifier: Apache-2.0
# `cpack`: a Debian package and a .tar.gz, both made from the install rules
# (cmake/install.cmake), so that they hold exactly what `cmake --install`
# puts under the prefix: /usr for the Debian package, the archive's top
# folder for the .tar.gz.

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
names are hard links to it in ${_hashsum_names_dir}.")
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
# dpkg-shlibdeps reads the dependencies off the executable, whichever way it
# was linked. Without it cpack would make a package that declares none, so
# the Debian package is only offered where it is installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(HASHSUM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HASHSUM_DPKG_SHLIBDEPS)
  set(CPACK_GENERATOR DEB TGZ)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian package dpkg-dev): cpack makes the .tar.gz only")
  set(CPACK_GENERATOR TGZ)
endif()

# Both generators would store each hard link as a full copy: the packages
# are made again from the staging folder. cpack's own Debian package is only
# read there, so compressing it would be time lost; dpkg-deb compresses the
# one that is kept.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_hard_links.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE none)

include(CPack)
