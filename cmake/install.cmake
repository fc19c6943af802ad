# Installation and packages.
#
#   cmake --install build/release --prefix PREFIX     bin/mtsim, share/man/man1/mtsim.1,
#                                                     share/doc/mtsim/ (README, parameters)
#   cmake --build build/release --target package      mtsim_VERSION_ARCH.deb and
#                                                     mtsim-VERSION-Linux.tar.gz
#
# The manual page is written at build time from `mtsim --help` itself
# (cmake/manual.cmake), so that it cannot disagree with it.
include(GNUInstallDirs)

install(TARGETS mtsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(mtsim_manual ${CMAKE_CURRENT_BINARY_DIR}/mtsim.1)
add_custom_command(OUTPUT ${mtsim_manual}
  COMMAND ${CMAKE_COMMAND} -DMTSIM=$<TARGET_FILE:mtsim> -DOUT=${mtsim_manual}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manual.cmake
  DEPENDS mtsim ${CMAKE_CURRENT_SOURCE_DIR}/cmake/manual.cmake
  COMMENT "Manual page mtsim.1 from mtsim --help"
  VERBATIM)
add_custom_target(mtsim_manual ALL DEPENDS ${mtsim_manual})
install(FILES ${mtsim_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md docs/parameters.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README shows this figure by its relative path.
install(FILES docs/default_run.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME mtsim)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Stochastic simulator of the growing end of one microtubule")
set(CPACK_PACKAGE_CONTACT "mtsim developers <mtsim@invalid>")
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
