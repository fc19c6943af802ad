# Installation and packages.
#
#   cmake --install build/release --prefix PREFIX     bin/mtsim, share/man/man1/mtsim.1.gz,
#                                                     share/doc/mtsim/ (README, parameters,
#                                                     copyright, changelog.gz)
#   cmake --build build/release --target package      mtsim_VERSION_ARCH.deb and
#                                                     mtsim-VERSION-Linux.tar.gz
#
# The manual page is written at build time around `mtsim --help` itself
# (cmake/manual.cmake fills in cmake/mtsim.1.in), so that it cannot disagree
# with it. The .deb is laid
# out as Debian's own packages are, so that lintian finds no error in it
# (tools/install-check runs it): the binary stripped, the manual page and the
# changelog compressed by gzip -9n, the licence in Debian's machine-readable
# copyright format.
include(GNUInstallDirs)

install(TARGETS mtsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -9n: the best compression and no name or time stamp, so that the
# compressed file depends on its contents only.
find_program(MTSIM_GZIP gzip REQUIRED)

set(mtsim_manual ${CMAKE_CURRENT_BINARY_DIR}/mtsim.1)
add_custom_command(OUTPUT ${mtsim_manual} ${mtsim_manual}.gz
  COMMAND ${CMAKE_COMMAND} -DMTSIM=$<TARGET_FILE:mtsim> -DOUT=${mtsim_manual}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manual.cmake
  COMMAND ${MTSIM_GZIP} -9nkf ${mtsim_manual}
  DEPENDS mtsim ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manual.cmake ${CMAKE_CURRENT_SOURCE_DIR}/cmake/mtsim.1.in
  COMMENT "Manual page mtsim.1 from mtsim --help"
  VERBATIM)
set(mtsim_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
# Named changelog.gz, not changelog.Debian.gz: the version has no Debian
# revision, which makes this a native package to dpkg and lintian.
add_custom_command(OUTPUT ${mtsim_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${mtsim_changelog}
  COMMAND ${MTSIM_GZIP} -9nf ${mtsim_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(mtsim_manual ALL DEPENDS ${mtsim_manual}.gz)
add_custom_target(mtsim_changelog ALL DEPENDS ${mtsim_changelog}.gz)
install(FILES ${mtsim_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file: LICENSE in Debian's machine-readable format, the
# licence text indented by one space and its blank lines written as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE mtsim_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
string(REGEX REPLACE "^.*\n(Redistribution and use)" "\\1" mtsim_license_terms "${mtsim_license}")
string(REGEX REPLACE "\n+$" "" mtsim_license_terms "${mtsim_license_terms}")
string(REGEX REPLACE "\n\n" "\n.\n" mtsim_license_terms "${mtsim_license_terms}")
string(REGEX REPLACE "\n" "\n " mtsim_license_terms "${mtsim_license_terms}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" mtsim_copyright_line "${mtsim_license}")
string(REGEX REPLACE "^Copyright \\(c\\) ([0-9]+), " "\\1 " mtsim_copyright_holder "${mtsim_copyright_line}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mtsim

Files: *
Copyright: ${mtsim_copyright_holder}
License: BSD-3-Clause
 ${mtsim_license_terms}
")

install(FILES README.md docs/parameters.txt ${CMAKE_CURRENT_BINARY_DIR}/copyright ${mtsim_changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README shows this figure by its relative path.
install(FILES docs/default_run.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME mtsim)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Stochastic simulator of the growing end of one microtubule")
set(CPACK_PACKAGE_DESCRIPTION
"mtsim simulates a 13-protofilament lattice of GTP- and GDP-tubulin at the
growing end of one microtubule: association, dissociation and hydrolysis,
exactly by the next-reaction method. It writes a table of length, GTP cap
and tip shape, and on request a per-event trace and lattice snapshots; a
run is repeated byte for byte from its seed.")
# The project has no mail address of its own: the .invalid one says so; a
# release built elsewhere sets its maintainer with -DMTSIM_MAINTAINER=...
set(MTSIM_MAINTAINER "the mtsim developers <mtsim@mtsim.invalid>" CACHE STRING
    "Maintainer of the .deb (name <address>)")
set(CPACK_PACKAGE_CONTACT "${MTSIM_MAINTAINER}")
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The runtime dependencies (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps
# (Debian: dpkg-dev) finds them in the binary, or stated by hand without it.
find_program(MTSIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MTSIM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
