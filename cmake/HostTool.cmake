# romweave runs on the build machine. Added to a firmware's cross build (add_subdirectory or
# FetchContent), it is not compiled with the target's toolchain: romweave::romweave is then an
# imported executable, ROMWEAVE_EXECUTABLE when given, else these sources built for the host.
# Included only when romweave is not the top-level project: a top-level build, the Windows one
# included, compiles the tool for its own target as usual.
set(ROMWEAVE_EXECUTABLE "" CACHE FILEPATH "A romweave for the build machine, used instead of building one")
if(NOT ROMWEAVE_EXECUTABLE AND NOT CMAKE_CROSSCOMPILING)
  return()
endif()

add_executable(romweave::romweave IMPORTED GLOBAL)
if(ROMWEAVE_EXECUTABLE)
  if(NOT EXISTS "${ROMWEAVE_EXECUTABLE}" OR IS_DIRECTORY "${ROMWEAVE_EXECUTABLE}")
    message(FATAL_ERROR "ROMWEAVE_EXECUTABLE names no file: ${ROMWEAVE_EXECUTABLE}")
  endif()
  set_target_properties(romweave::romweave PROPERTIES IMPORTED_LOCATION "${ROMWEAVE_EXECUTABLE}")
  return()
endif()

# A build of its own, with the host's default compiler and no toolchain file (empty, so that a
# CMAKE_TOOLCHAIN_FILE in the environment does not make it a cross build again). Firmware build
# scripts often export CC and CFLAGS for the target; the host build is configured without them.
include(ExternalProject)
set(romweave_host_environment)
foreach(variable CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE)
  list(APPEND romweave_host_environment --unset=${variable})
endforeach()
set(romweave_host_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
set(romweave_host_tool "${romweave_host_dir}/romweave${CMAKE_HOST_EXECUTABLE_SUFFIX}")
ExternalProject_Add(romweave_host
  SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
  BINARY_DIR "${romweave_host_dir}"
  CMAKE_COMMAND "${CMAKE_COMMAND}" -E env ${romweave_host_environment} "${CMAKE_COMMAND}"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_BUILD_TYPE=Release -DROMWEAVE_TESTS=OFF
    -DROMWEAVE_INSTALL=OFF -DBUILD_TESTING=OFF
  # Always asked, so that a change to the sources reaches the tool; the tool's own build then
  # finds nothing to do, and a table is regenerated only when the tool was relinked.
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${romweave_host_tool}"
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL TRUE)
set_target_properties(romweave::romweave PROPERTIES IMPORTED_LOCATION "${romweave_host_tool}")
add_dependencies(romweave::romweave romweave_host)
