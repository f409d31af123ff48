# Read by cpack once per generator: the .deb takes Debian's files instead of the plain man page.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()
