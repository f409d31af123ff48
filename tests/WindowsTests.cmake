# Tests of the Windows build, run under Wine. The unit tests run as a Windows program; the
# end-to-end tests are built for this machine (in a nested native build) and run romweave.exe.
target_link_options(romweave_unit_tests PRIVATE -static)

set(wine_environment
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")

# One wineserver for the whole run, started with its output away from CTest's pipes, which it
# would otherwise hold open until CTest's timeout.
add_test(NAME wine-start COMMAND sh -c
  "mkdir -p \"$WINEPREFIX\" && wineserver -p </dev/null >/dev/null 2>&1 && wineboot -i </dev/null >/dev/null 2>&1")
add_test(NAME wine-stop COMMAND sh -c "wineserver -k || true")
set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_environment}")
set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_environment}")

add_test(NAME windows-unit-tests COMMAND romweave_unit_tests)

include(ExternalProject)
ExternalProject_Add(host_end_to_end_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/host
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target romweave_end_to_end_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
add_test(NAME windows-end-to-end-tests COMMAND ${CMAKE_BINARY_DIR}/host/tests/romweave_end_to_end_tests)
set_tests_properties(windows-end-to-end-tests PROPERTIES ENVIRONMENT
  "${wine_environment};ROMWEAVE_TOOL=$<TARGET_FILE:romweave>;ROMWEAVE_RUNNER=wine;ROMWEAVE_WINDOWS=1")
set_tests_properties(windows-unit-tests PROPERTIES ENVIRONMENT "${wine_environment}")
set_tests_properties(windows-unit-tests windows-end-to-end-tests PROPERTIES
  FIXTURES_REQUIRED wine RUN_SERIAL ON)
