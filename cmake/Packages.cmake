# How mordrin is installed on POSIX systems and packaged, from the same install rules,
# for Debian and Ubuntu (cpack -G DEB, checked by lintian) and for Fedora, RHEL and SUSE
# (cpack -G RPM, checked by rpmlint): the manual page and the changelogs compressed
# reproducibly, the copyright file in Debian's machine-readable format, and a real
# maintainer.
set(MORDRIN_MAINTAINER "MORDRIN_MAINTAINER must be set <maintainer-not-set@example.org>"
    CACHE STRING "The packages' maintainer, as: Name <address>")

include(GNUInstallDirs)
set(packaging ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging})

# The licence text, indented, with "." for its blank lines, after its heading and notice.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" terms "${license}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${packaging}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mordrin

Files: *
Copyright: 2026 The mordrin developers
License: Expat

License: Expat
 ${terms}
")

add_custom_command(OUTPUT ${packaging}/mordrin.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/mordrin.1 ${packaging}/mordrin.1
  COMMAND gzip -9n -f ${packaging}/mordrin.1
  DEPENDS ${PROJECT_BINARY_DIR}/mordrin.1
  VERBATIM)
add_custom_command(OUTPUT ${packaging}/changelog.gz ${packaging}/changelog.rpm
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${packaging}/changelog -DFORM=deb
          -DMAINTAINER=${MORDRIN_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  COMMAND gzip -9n -f ${packaging}/changelog
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${packaging}/changelog.rpm -DFORM=rpm
          -DMAINTAINER=${MORDRIN_MAINTAINER} -DRELEASE=1 -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
  VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${packaging}/mordrin.1.gz ${packaging}/changelog.gz
                                              ${packaging}/changelog.rpm)

install(TARGETS mordrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging}/mordrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/mordrin DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${packaging}/copyright ${packaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where lintian is wrong about the static binary; the file says why. Only the Debian
# package carries it (see packaging.cmake.in).
install(FILES cmake/mordrin.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME mordrin COMPONENT lintian)

set(CPACK_PACKAGE_CONTACT "${MORDRIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORDRIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package is for the processor the program was built for, not the one that built it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# Dependencies are read off the binary by dpkg-shlibdeps rather than written by hand. It
# cannot read a binary for another processor; a cross build is static and needs none.
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# RPM: the same files, but for the lintian override.
set(CPACK_RPM_PACKAGE_SUMMARY "Rewrite the line endings of a file")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_CHANGELOG_FILE ${packaging}/changelog.rpm)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
# The folders the package puts files in belong to the system's own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/doc)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# rpm reads a static position-independent binary as one that needs the dynamic loader's
# hash tables; it needs nothing at all.
if(MORDRIN_LINKS_STATICALLY)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()
# The maintainer as the packager, and a package that depends only on what it is made of:
# its build time is the last commit's, its files' times no later, and the build machine
# is not named.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${MORDRIN_MAINTAINER}
%define _buildhost reproducible
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging.cmake)
configure_file(cmake/packaging.cmake.in ${PROJECT_BINARY_DIR}/packaging.cmake @ONLY)
