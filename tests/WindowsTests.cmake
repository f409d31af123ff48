# Tests of the Windows build, run under Wine: both suites are Windows programs, started through
# CMAKE_CROSSCOMPILING_EMULATOR.
target_link_options(romweave_unit_tests PRIVATE -static)
target_link_options(romweave_end_to_end_tests PRIVATE -static)

set(wine_environment
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  # Wine shows the Linux file names as Unicode only under a UTF-8 locale.
  "LANG=C.UTF-8")

# One wineserver for the whole run, started with its output away from CTest's pipes, which it
# would otherwise hold open until CTest's timeout.
add_test(NAME wine-start COMMAND sh -c
  "mkdir -p \"$WINEPREFIX\" && wineserver -p </dev/null >/dev/null 2>&1 && wineboot -i </dev/null >/dev/null 2>&1")
add_test(NAME wine-stop COMMAND sh -c "wineserver -k || true")
set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_environment}")
set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_environment}")

add_test(NAME windows-unit-tests COMMAND romweave_unit_tests)
add_test(NAME windows-end-to-end-tests COMMAND romweave_end_to_end_tests)
set_tests_properties(windows-unit-tests windows-end-to-end-tests PROPERTIES
  ENVIRONMENT "${wine_environment}" FIXTURES_REQUIRED wine RUN_SERIAL ON)
