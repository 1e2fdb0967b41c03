# Portable Linux build: the installer and the demo's installer as programs
# that run on any x86-64 distribution with glibc 2.34 or newer. Every library
# is linked in statically (scripts/linux-portable builds them, found through
# cmake/portable-libs.cmake); only the C library is linked dynamically, and
# the desktop's libraries (X11, Wayland, D-Bus, udev) are loaded at run time.
# Its tests check what the programs ask of the system, and run them in a
# minimal Debian root.
find_package(PkgConfig REQUIRED)
# A changed library build has a new prefix: look the libraries up again.
if(NOT KESTRO_PORTABLE_PREFIX STREQUAL KESTRO_PORTABLE_PREFIX_SEEN)
  unset(__pkg_config_checked_DEPS CACHE)
  set(KESTRO_PORTABLE_PREFIX_SEEN "${KESTRO_PORTABLE_PREFIX}" CACHE INTERNAL "")
endif()
pkg_check_modules(DEPS REQUIRED sdl2 cairo cairo-ft harfbuzz freetype2 fribidi fontconfig libcurl libzip re2)
# D-Bus's headers only, the system's: the library is loaded at run time (portal_posix.cpp).
set(_libdir "$ENV{PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
pkg_check_modules(DBUS REQUIRED dbus-1)
set(ENV{PKG_CONFIG_LIBDIR} "${_libdir}")
find_package(Threads REQUIRED)
include(cmake/embed.cmake)

set(KESTRO_DEMO_PORT 47613 CACHE STRING "port of the demo's loopback code-hosting service")

# The programs carry only what they use: sections nothing refers to are
# dropped, the C++ runtime is linked in, and the symbols are stripped.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed -s)

# Sources: every .cpp below src except the Windows ones and the entry.
file(GLOB_RECURSE KESTRO_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER KESTRO_SOURCES EXCLUDE REGEX "_windows\\.cpp$")
list(REMOVE_ITEM KESTRO_SOURCES "${CMAKE_SOURCE_DIR}/src/main.cpp" "${CMAKE_SOURCE_DIR}/src/check_main.cpp")

add_library(kestro_core STATIC ${KESTRO_SOURCES})
target_include_directories(kestro_core PUBLIC src "${CMAKE_BINARY_DIR}/generated" ${DEPS_STATIC_INCLUDE_DIRS})
target_include_directories(kestro_core PRIVATE ${DBUS_INCLUDE_DIRS})
target_compile_options(kestro_core PUBLIC ${DEPS_STATIC_CFLAGS_OTHER})
target_link_libraries(kestro_core PUBLIC kestro_commit ${DEPS_STATIC_LDFLAGS} Threads::Threads)
# glibc's newer functions that the static C++ runtime and the libraries call,
# made from older ones: linked into each program itself, where they come
# before the C library's.
add_library(kestro_glibc OBJECT portable/glibc.cpp)

kestro_embed(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")
include(cmake/check.cmake)
kestro_check_embedded(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")
add_executable(kestro src/main.cpp)
target_link_libraries(kestro PRIVATE kestro_glibc kestro_core kestro_embed_default)

# The offline demo's installer, against the demo's loopback service (the
# service itself is the native build's demo_server).
set(_demo_host "http://127.0.0.1:${KESTRO_DEMO_PORT}")
kestro_embed(kestro_embed_demo "${CMAKE_SOURCE_DIR}/demo/skyward-relay/launcher/launcher.json" "${KESTRO_CATALOG}"
  "${_demo_host}" "${_demo_host}" "${_demo_host}")
kestro_check_embedded(kestro_embed_demo "${CMAKE_SOURCE_DIR}/demo/skyward-relay/launcher/launcher.json" "${KESTRO_CATALOG}")
add_executable(kestro_demo src/main.cpp)
target_link_libraries(kestro_demo PRIVATE kestro_glibc kestro_core kestro_embed_demo)

# The installer's HTTP client alone, linked as the installer is, for the
# tests' downloads in the minimal root.
add_executable(kestro_download_probe tests/download_probe.cpp)
target_link_libraries(kestro_download_probe PRIVATE kestro_glibc kestro_core kestro_embed_default)

add_test(NAME portable_needs COMMAND "${CMAKE_COMMAND}" -DGLIBC=2.34
  "-DPROGRAMS=$<TARGET_FILE:kestro>;$<TARGET_FILE:kestro_demo>;$<TARGET_FILE:kestro_download_probe>"
  -P "${CMAKE_SOURCE_DIR}/cmake/portable_needs.cmake")

# A minimal Debian root (debootstrap's minbase, with fonts and their
# configuration), made once into a folder keyed by its script; running a
# program in it needs root.
file(SHA256 "${CMAKE_SOURCE_DIR}/tests/minimal_root.sh" _key)
string(SUBSTRING "${_key}" 0 16 _key)
set(KESTRO_MINIMAL_ROOT "/var/cache/kestro-root/${_key}")
add_test(NAME minimal_root COMMAND "${CMAKE_SOURCE_DIR}/tests/minimal_root.sh" "${KESTRO_MINIMAL_ROOT}")
set_tests_properties(minimal_root PROPERTIES FIXTURES_SETUP minimal_root TIMEOUT 1200 SKIP_RETURN_CODE 77)
# The programs in that root, by the native build's tests (their helpers, its
# servers and its program's pictures): tests/portable_test.cpp.
set(KESTRO_LINUX_TESTS "${CMAKE_SOURCE_DIR}/build/default/kestro_tests" CACHE FILEPATH
    "The native build's tests, which run the portable programs in the minimal root")
add_test(NAME portable_root COMMAND "${KESTRO_LINUX_TESTS}" --gtest_filter=Portable*)
set_tests_properties(portable_root PROPERTIES FIXTURES_REQUIRED minimal_root TIMEOUT 600 ENVIRONMENT
  "KESTRO_PORTABLE=$<TARGET_FILE:kestro>;KESTRO_PORTABLE_PROBE=$<TARGET_FILE:kestro_download_probe>;KESTRO_MINIMAL_ROOT=${KESTRO_MINIMAL_ROOT}")
