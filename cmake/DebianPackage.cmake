# How mordrin is installed on POSIX systems and packaged for Debian, in a form that
# passes Debian's own checks (lintian): the manual page and the changelog compressed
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
add_custom_command(OUTPUT ${packaging}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${packaging}/changelog
          -DMAINTAINER=${MORDRIN_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  COMMAND gzip -9n -f ${packaging}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${packaging}/mordrin.1.gz ${packaging}/changelog.gz)

install(TARGETS mordrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging}/mordrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/mordrin DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${packaging}/copyright ${packaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where lintian is wrong about the static binary; the file says why.
install(FILES cmake/mordrin.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME mordrin)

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
