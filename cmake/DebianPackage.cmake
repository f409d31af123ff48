# What Debian asks of a .deb beyond the plain install: a DEP-5 copyright file, a gzipped changelog
# and man page (gzip -n, so that the bytes do not hang on the build time), the lintian override.
# They are a component that a plain install leaves out; the .deb takes it instead of the man page.
find_program(ROMWEAVE_GZIP gzip REQUIRED)
set(ROMWEAVE_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${ROMWEAVE_DEBIAN_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${ROMWEAVE_DEBIAN_DIR}/changelog.gz ${ROMWEAVE_DEBIAN_DIR}/romweave.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/romweave.1 ${ROMWEAVE_DEBIAN_DIR}/romweave.1
  COMMAND ${ROMWEAVE_GZIP} -9nf ${ROMWEAVE_DEBIAN_DIR}/romweave.1
  COMMAND ${ROMWEAVE_GZIP} -9nkf ${ROMWEAVE_DEBIAN_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/romweave.1 ${ROMWEAVE_DEBIAN_DIR}/changelog
  VERBATIM)
add_custom_target(romweave_debian_files ALL
  DEPENDS ${ROMWEAVE_DEBIAN_DIR}/changelog.gz ${ROMWEAVE_DEBIAN_DIR}/romweave.1.gz)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${ROMWEAVE_DEBIAN_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${ROMWEAVE_DEBIAN_DIR}/romweave.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides RENAME romweave
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One .deb from the components it needs; the .tar.gz installs as before, without components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackComponents.cmake)
