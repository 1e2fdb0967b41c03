# Windows cross build: the whole installer as one static GUI program,
# kestro.exe, against the libraries scripts/windows cross-builds (found through
# the prefix cmake/mingw.cmake names), and the tests that Wine can run, by
# ctest through the toolchain's emulator.
enable_language(C RC)
find_package(PkgConfig REQUIRED)
# A changed library build has a new prefix: look the libraries up again.
if(NOT KESTRO_MINGW_PREFIX STREQUAL KESTRO_MINGW_PREFIX_SEEN)
  unset(__pkg_config_checked_DEPS CACHE)
  set(KESTRO_MINGW_PREFIX_SEEN "${KESTRO_MINGW_PREFIX}" CACHE INTERNAL "")
endif()
pkg_check_modules(DEPS REQUIRED sdl2 cairo cairo-ft harfbuzz freetype2 fribidi libcurl libzip re2)
find_package(Threads REQUIRED)
include(cmake/embed.cmake)

# The entry is our own main (it reads the UTF-16 command line itself), not
# SDL's WinMain wrapper; curl is linked statically.
list(REMOVE_ITEM DEPS_STATIC_CFLAGS_OTHER "-Dmain=SDL_main")
list(REMOVE_ITEM DEPS_STATIC_LDFLAGS "-lSDL2main")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
  SDL_MAIN_HANDLED CURL_STATICLIB)
add_link_options(-static -static-libgcc -static-libstdc++)
# GCC for mingw lets a caller assume what a COMDAT callee (a template
# instance) leaves in the caller-saved registers, though the linker may keep
# another object's copy of it that does not (a random engine's step, compiled
# at -O2 elsewhere, broke the -Os caller's loop). The C++ libraries are built so too.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-ipa-ra>)
# The exe carries only what it uses: sections nothing refers to are dropped.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# Sources: every .cpp below src except the POSIX ones and the entry.
file(GLOB_RECURSE KESTRO_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER KESTRO_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
list(REMOVE_ITEM KESTRO_SOURCES "${CMAKE_SOURCE_DIR}/src/main.cpp" "${CMAKE_SOURCE_DIR}/src/check_main.cpp")

add_library(kestro_core STATIC ${KESTRO_SOURCES})
target_include_directories(kestro_core PUBLIC src "${CMAKE_BINARY_DIR}/generated" ${DEPS_STATIC_INCLUDE_DIRS})
target_compile_options(kestro_core PUBLIC ${DEPS_STATIC_CFLAGS_OTHER})
# Sized for download: the installer's own code is small rather than fast.
target_compile_options(kestro_core PRIVATE -Os)
# The libraries in their static link order; the stack protector Cairo's build
# turns on comes last.
target_link_libraries(kestro_core PUBLIC
  kestro_commit ${DEPS_STATIC_LDFLAGS} advapi32 user32 shell32 ole32 uuid winhttp ws2_32 Threads::Threads ssp)

kestro_embed(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")
include(cmake/check.cmake)
kestro_check_embedded(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")

# Resources: the application manifest and the version, whose four numbers come
# from the release tag ("v1.2.3" gives 1,2,3,0).
string(REGEX MATCHALL "[0-9]+" _numbers "${KESTRO_VERSION}")
list(APPEND _numbers 0 0 0 0)
list(SUBLIST _numbers 0 4 _numbers)
string(REPLACE ";" "," KESTRO_VERSION_NUMBERS "${_numbers}")
set(KESTRO_MANIFEST_FILE "${CMAKE_SOURCE_DIR}/assets/windows/kestro.manifest")
# The icon from 16 to 256 pixels, drawn from assets/kestro.svg at each size; the
# large ones are kept as PNG, which Windows reads, and which is far smaller.
find_program(KESTRO_ICOTOOL icotool REQUIRED)
set(KESTRO_ICON_FILE "${CMAKE_BINARY_DIR}/generated/kestro.ico")
set(_icon_args "")
set(_icon_pngs "")
foreach(n 16 20 24 32 40 48 64 128 256)
  set(png "${CMAKE_BINARY_DIR}/generated/icon-${n}.png")
  if(n GREATER 48)
    list(APPEND _icon_args "--raw=${png}")
  else()
    list(APPEND _icon_args "${png}")
  endif()
  if(NOT n EQUAL 64)  # the window's icon makes that one (cmake/embed.cmake)
    add_custom_command(OUTPUT "${png}" COMMAND "${KESTRO_RSVG_CONVERT}" -w ${n} -h ${n} -o "${png}" "${KESTRO_ICON_SVG}"
      DEPENDS "${KESTRO_ICON_SVG}" VERBATIM)
  endif()
  list(APPEND _icon_pngs "${png}")
endforeach()
add_custom_command(OUTPUT "${KESTRO_ICON_FILE}"
  COMMAND "${KESTRO_ICOTOOL}" -c -o "${KESTRO_ICON_FILE}" ${_icon_args}
  DEPENDS ${_icon_pngs} COMMENT "Making the program's icon" VERBATIM)
add_custom_target(kestro_icon DEPENDS "${KESTRO_ICON_FILE}")
configure_file(assets/windows/kestro.rc.in "${CMAKE_BINARY_DIR}/generated/kestro.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/kestro.rc" PROPERTIES
  OBJECT_DEPENDS "${KESTRO_MANIFEST_FILE};${KESTRO_ICON_FILE}")

add_executable(kestro WIN32 src/main.cpp "${CMAKE_BINARY_DIR}/generated/kestro.rc")
target_link_libraries(kestro PRIVATE kestro_core kestro_embed_default)
add_dependencies(kestro kestro_icon)

# The real program built around a manifest that does not decode, for the fatal path.
kestro_embed(kestro_embed_broken "${CMAKE_SOURCE_DIR}/tests/data/broken-launcher.json" "${KESTRO_CATALOG}")
add_executable(kestro_broken_manifest WIN32 src/main.cpp "${CMAKE_BINARY_DIR}/generated/kestro.rc")
target_link_libraries(kestro_broken_manifest PRIVATE kestro_core kestro_embed_broken)
add_dependencies(kestro_broken_manifest kestro_icon)

# Tests: the Windows-only ones and the portable ones Wine can run. The others
# stay Linux-only: they run /bin/sh scripts, make symbolic links, read Unix
# modes, point HOME and XDG_CONFIG_HOME at folders (Windows asks the shell for
# its folders; the *_windows tests cover those), or serve TLS through OpenSSL,
# which the Windows build does not have.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
file(GLOB WINDOWS_TESTS CONFIGURE_DEPENDS tests/*_windows_test.cpp)
list(APPEND WINDOWS_TESTS
  tests/wildcard_test.cpp
  tests/output_test.cpp
  tests/cmdline_test.cpp
  tests/commands_test.cpp
  tests/options_test.cpp
  tests/clean_test.cpp
  tests/manifest_test.cpp
  tests/draw_test.cpp
  tests/fallback_test.cpp
  tests/start_test.cpp
  tests/focus_test.cpp
  tests/pads_test.cpp
  tests/update_test.cpp
  tests/upper_test.cpp
  tests/proxy_test.cpp
  tests/cache_test.cpp
  tests/retry_test.cpp
)
add_executable(kestro_windows_tests ${WINDOWS_TESTS})
target_include_directories(kestro_windows_tests PRIVATE tests "${CMAKE_SOURCE_DIR}")
target_link_libraries(kestro_windows_tests PRIVATE kestro_core kestro_embed_default gtest gmock gtest_main)
# Wine sees the build machine's files on drive Z:.
target_compile_definitions(kestro_windows_tests PRIVATE
  KESTRO_BINARY="Z:$<TARGET_FILE:kestro>"
  KESTRO_BROKEN_BINARY="Z:$<TARGET_FILE:kestro_broken_manifest>"
  KESTRO_TEST_DATA="Z:${CMAKE_SOURCE_DIR}/tests/data"
  KESTRO_DEMO_DIR="Z:${CMAKE_SOURCE_DIR}/demo"
  KESTRO_LINUX_SHOTS="Z:${CMAKE_BINARY_DIR}/linux-shots")
add_dependencies(kestro_windows_tests kestro kestro_broken_manifest)

# A fresh Wine prefix is made once per build folder, before the tests. Wine
# comes without fonts for Chinese, Japanese, Korean, Thai or Arabic; Debian's
# go into its fonts folder, where the installer looks for them as in Windows'.
add_test(NAME wine_prefix COMMAND sh -c [[wineboot -i && cp "$@" "$WINEPREFIX/drive_c/windows/Fonts/"]] sh
  /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf /usr/share/fonts/opentype/tlwg/Loma.otf
  /usr/share/fonts/opentype/tlwg/Loma-Bold.otf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 RESOURCE_LOCK wineprefix)
add_test(NAME windows_tests COMMAND kestro_windows_tests --gtest_filter=-ShotsWindows.*:ShownWindows.*)
# One Wine program at a time: a wineserver started on the virtual display
# would give the other tests a desktop where a message box waits for a click.
set_tests_properties(windows_tests PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900 RESOURCE_LOCK wineprefix)

# Screenshots through Wine's own window on a virtual display, compared with the
# Linux build's of the same screens; and the window's messages from the system.
set(KESTRO_LINUX_PROGRAM "${CMAKE_SOURCE_DIR}/build/default/kestro" CACHE FILEPATH
    "The Linux build's program, whose screenshots the Windows build's are compared with")
add_test(NAME linux_shots COMMAND "${CMAKE_COMMAND}" "-DKESTRO=${KESTRO_LINUX_PROGRAM}"
  "-DOUT=${CMAKE_BINARY_DIR}/linux-shots" -P "${CMAKE_SOURCE_DIR}/cmake/linux_shots.cmake")
set_tests_properties(linux_shots PROPERTIES FIXTURES_SETUP linux_shots TIMEOUT 120)
add_test(NAME windows_shots COMMAND "${CMAKE_SOURCE_DIR}/tests/under_xvfb.sh"
  "$<TARGET_FILE:kestro_windows_tests>" --gtest_filter=ShotsWindows.*:ShownWindows.*)
set_tests_properties(windows_shots PROPERTIES FIXTURES_REQUIRED "wine;linux_shots" TIMEOUT 300 RESOURCE_LOCK wineprefix)
