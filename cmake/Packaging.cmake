# Install rules, the CMake package, and the .deb, .tar.gz and Windows zip made by CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
if(WIN32)
  # The Windows download is a zip with the tool, the README, the licence and the examples side by side.
  install(TARGETS romweave EXPORT romweaveTargets RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(DIRECTORY examples/ DESTINATION examples USE_SOURCE_PERMISSIONS)
  set(ROMWEAVE_PACKAGE_DIR cmake)
else()
  install(TARGETS romweave EXPORT romweaveTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)
  # A component of its own, so that the .deb can take the compressed page instead.
  install(FILES romweave.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
  set(ROMWEAVE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/romweave)
endif()
install(EXPORT romweaveTargets NAMESPACE romweave:: DESTINATION ${ROMWEAVE_PACKAGE_DIR})
configure_package_config_file(cmake/romweaveConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/romweaveConfig.cmake
  INSTALL_DESTINATION ${ROMWEAVE_PACKAGE_DIR})
# The tool runs on the build machine whatever the target's pointer size, so a cross build (SDCC,
# 2-byte pointers) takes it as well as a native one.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/romweaveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/romweaveConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/romweaveConfigVersion.cmake
  cmake/RomweaveFunctions.cmake DESTINATION ${ROMWEAVE_PACKAGE_DIR})

set(CPACK_PACKAGE_NAME romweave)
set(CPACK_PACKAGE_VENDOR "the romweave authors")
set(ROMWEAVE_PACKAGE_MAINTAINER "the romweave authors <maintainers@romweave.invalid>" CACHE STRING
  "Maintainer field of the .deb and its changelog: a name and an address in angle brackets")
set(CPACK_PACKAGE_CONTACT "${ROMWEAVE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROMWEAVE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns S-record and Intel HEX firmware images into a C table of flash images")
# Lines under 80 characters, as Debian's package tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "romweave reads firmware images stored as S19 files (S1 records, 16-bit"
  "addresses) or as Intel HEX, keeps the bytes below a protected start address,"
  "reads each image's hardware and software version bytes, and writes one C"
  "source file: a byte array per image and a table with versions, load address"
  "and size, for a debugger or programmer to compile in. Its CMake package adds"
  "the conversion to a firmware build.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "romweave-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
endif()
include(CPack)
