# Windows cross build: the Windows platform layer with the portable code it
# needs, and its tests, run under Wine by ctest (the toolchain's emulator).
enable_language(C)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

# Portable files the Windows layer uses; they need no third-party library.
set(WINDOWS_PORTABLE
  src/error.cpp
  src/paths.cpp
  src/wildcard.cpp
  src/files.cpp
  src/term/clean.cpp
  src/term/cmdline.cpp
  src/term/term.cpp
  src/commands.cpp
  src/options.cpp
  src/log.cpp
  src/atomic.cpp
)
file(GLOB_RECURSE WINDOWS_SOURCES CONFIGURE_DEPENDS src/*_windows.cpp)
add_library(kestro_win STATIC ${WINDOWS_SOURCES} ${WINDOWS_PORTABLE})
target_include_directories(kestro_win PUBLIC src "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(kestro_win PUBLIC advapi32 user32 shell32 ole32 uuid)

# Tests: the Windows-only ones and the portable ones of the files above.
file(GLOB WINDOWS_TESTS CONFIGURE_DEPENDS tests/*_windows_test.cpp)
list(APPEND WINDOWS_TESTS
  tests/wildcard_test.cpp
  tests/cmdline_test.cpp
  tests/commands_test.cpp
  tests/options_test.cpp
)
list(FILTER WINDOWS_TESTS INCLUDE REGEX ".")
add_executable(kestro_windows_tests ${WINDOWS_TESTS})
target_include_directories(kestro_windows_tests PRIVATE tests)
target_link_libraries(kestro_windows_tests PRIVATE kestro_win gtest gmock gtest_main)

# A fresh Wine prefix is made once per build folder, before the tests.
add_test(NAME wine_prefix COMMAND wineboot -i)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME windows_tests COMMAND kestro_windows_tests)
set_tests_properties(windows_tests PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
