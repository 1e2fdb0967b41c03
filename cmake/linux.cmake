# Native build: the whole installer, its tests and benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  sdl2 cairo cairo-ft harfbuzz freetype2 fribidi fontconfig libzip re2 nlohmann_json)
# The tests need GoogleTest, which building and running do not (scripts/deps test).
find_package(GTest QUIET)
find_package(Threads REQUIRED)
include(cmake/embed.cmake)

set(KESTRO_DEMO_PORT 47613 CACHE STRING "port of the demo's loopback code-hosting service")

# Sources: every .cpp below src except the Windows ones and the entry.
file(GLOB_RECURSE KESTRO_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER KESTRO_SOURCES EXCLUDE REGEX "_windows\\.cpp$")
list(REMOVE_ITEM KESTRO_SOURCES "${CMAKE_SOURCE_DIR}/src/main.cpp" "${CMAKE_SOURCE_DIR}/src/check_main.cpp")

add_library(kestro_core STATIC ${KESTRO_SOURCES})
target_include_directories(kestro_core PUBLIC src "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(kestro_core PUBLIC PkgConfig::DEPS Threads::Threads kestro_commit)
# libcurl's headers only: the system's library is loaded when the first
# request is made (curl_load.cpp), off the start's path.
pkg_check_modules(CURL REQUIRED libcurl)
target_include_directories(kestro_core PUBLIC ${CURL_INCLUDE_DIRS})
target_compile_definitions(kestro_core PRIVATE KESTRO_CURL_AT_RUN_TIME=1)
target_link_libraries(kestro_core PUBLIC ${CMAKE_DL_LIBS})
# D-Bus's headers only: the library is loaded at run time (portal_posix.cpp).
pkg_check_modules(DBUS REQUIRED dbus-1)
target_include_directories(kestro_core PRIVATE ${DBUS_INCLUDE_DIRS})

kestro_embed(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")
include(cmake/check.cmake)
kestro_check_embedded(kestro_embed_default "${KESTRO_MANIFEST}" "${KESTRO_CATALOG}")

add_executable(kestro src/main.cpp)
target_link_libraries(kestro PRIVATE kestro_core kestro_embed_default)

# Loopback HTTP(S) servers (the tests' and the demo's): Debian's cpp-httplib is
# a compiled library whose pkg-config flags (OpenSSL support among them) every
# file using it must share.
find_package(OpenSSL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Tests: every *_test.cpp except the Windows ones, in one binary (when
# GoogleTest is installed).
if(GTest_FOUND)
file(GLOB KESTRO_TESTS CONFIGURE_DEPENDS tests/*_test.cpp)
list(FILTER KESTRO_TESTS EXCLUDE REGEX "_windows_test\\.cpp$")
add_executable(kestro_tests ${KESTRO_TESTS})
target_include_directories(kestro_tests PRIVATE tests)
target_link_libraries(kestro_tests PRIVATE kestro_core kestro_embed_default GTest::gtest GTest::gmock GTest::gtest_main)
target_link_libraries(kestro_tests PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(kestro_tests PRIVATE
  KESTRO_BINARY="$<TARGET_FILE:kestro>"
  KESTRO_BROKEN_BINARY="$<TARGET_FILE:kestro_broken_manifest>"
  KESTRO_BROKEN_CATALOG_BINARY="$<TARGET_FILE:kestro_broken_catalog>"
  KESTRO_FAULT_PROBE="$<TARGET_FILE:kestro_fault_probe>"
  KESTRO_ROOT_HELPER="$<TARGET_FILE:kestro_root_helper>"
  KESTRO_DOWNLOAD_PROBE="$<TARGET_FILE:kestro_download_probe>"
  KESTRO_DEMO_BINARY="$<TARGET_FILE:kestro_demo>"
  KESTRO_CHECKER_BINARY="$<TARGET_FILE:kestro_check>"
  KESTRO_DEMO_PORT=${KESTRO_DEMO_PORT}
  KESTRO_DEMO_DIR="${CMAKE_SOURCE_DIR}/demo"
  KESTRO_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
target_include_directories(kestro_tests PRIVATE "${CMAKE_SOURCE_DIR}")
add_dependencies(kestro_tests kestro kestro_broken_manifest kestro_broken_catalog kestro_demo kestro_fault_probe
  kestro_check kestro_root_helper kestro_download_probe)
include(GoogleTest)
# The Portable tests are the portable preset's: they run its programs.
gtest_discover_tests(kestro_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-Demo.*:Portable*" PROPERTIES TIMEOUT 120)
# The Demo tests all serve on the demo's one port, so they take turns.
gtest_discover_tests(kestro_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "Demo.*"
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK demo_port)
endif()

# A mistake in the author's manifest stops the build at the check, naming the
# author's own file (the project configured anew around it; only its check built).
add_test(NAME manifest_mistake_stops_the_build COMMAND "${CMAKE_COMMAND}"
  "-DSOURCE=${CMAKE_SOURCE_DIR}" "-DBINARY=${CMAKE_BINARY_DIR}/mistake-build"
  "-DCHECKER=$<TARGET_FILE:kestro_check>" "-DMANIFEST=${CMAKE_SOURCE_DIR}/tests/data/mistaken-launcher.json"
  -P "${CMAKE_SOURCE_DIR}/tests/build_check.cmake")
set_tests_properties(manifest_mistake_stops_the_build PROPERTIES TIMEOUT 300)

# The real program built around a manifest that does not decode, for the fatal path.
kestro_embed(kestro_embed_broken "${CMAKE_SOURCE_DIR}/tests/data/broken-launcher.json" "${KESTRO_CATALOG}")
add_executable(kestro_broken_manifest src/main.cpp)
target_link_libraries(kestro_broken_manifest PRIVATE kestro_core kestro_embed_broken)
# And around a catalog that does not decode, for the all-games start-up.
kestro_embed(kestro_embed_broken_catalog "${KESTRO_MANIFEST}" "${CMAKE_SOURCE_DIR}/tests/data/broken-catalog.json")
add_executable(kestro_broken_catalog src/main.cpp)
target_link_libraries(kestro_broken_catalog PRIVATE kestro_core kestro_embed_broken_catalog)

# The offline demo: a loopback code-hosting service serving the sample kestro
# of demo/, and the installer built against it with the sample's manifest.
# The end-to-end tests run the same pair.
add_executable(demo_server demo/server.cpp)
target_link_libraries(demo_server PRIVATE PkgConfig::HTTPLIB PkgConfig::DEPS OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
set(_demo_host "http://127.0.0.1:${KESTRO_DEMO_PORT}")
kestro_embed(kestro_embed_demo "${CMAKE_SOURCE_DIR}/demo/skyward-relay/launcher/launcher.json" "${KESTRO_CATALOG}"
  "${_demo_host}" "${_demo_host}" "${_demo_host}")
kestro_check_embedded(kestro_embed_demo "${CMAKE_SOURCE_DIR}/demo/skyward-relay/launcher/launcher.json" "${KESTRO_CATALOG}")
add_executable(kestro_demo src/main.cpp)
target_link_libraries(kestro_demo PRIVATE kestro_core kestro_embed_demo)

# A program that faults while its threads are inside the allocator, for the guard.
add_executable(kestro_fault_probe tests/fault_probe.cpp)
target_link_libraries(kestro_fault_probe PRIVATE kestro_core)

# The installer's HTTP client alone, for a download where libcurl can't be loaded.
add_executable(kestro_download_probe tests/download_probe.cpp)
target_link_libraries(kestro_download_probe PRIVATE kestro_core)

# A helper that a test installs setuid root: another user's process in a setup's tree.
add_executable(kestro_root_helper tests/root_helper.cpp)

# Benchmarks, run through bench/run.
# The limit that bench/startup.sh holds the installer's start to: SDL and Cairo alone.
pkg_check_modules(STARTUP_MIN REQUIRED IMPORTED_TARGET sdl2 cairo)
add_executable(startup_min bench/startup_min.cpp)
target_link_libraries(startup_min PRIVATE PkgConfig::STARTUP_MIN)
find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB KESTRO_BENCHES CONFIGURE_DEPENDS bench/*_bench.cpp)
  foreach(b ${KESTRO_BENCHES})
    get_filename_component(n "${b}" NAME_WE)
    add_executable(${n} "${b}")
    target_link_libraries(${n} PRIVATE kestro_core kestro_embed_default benchmark::benchmark)
  endforeach()
  # The keeper start_bench times is its own file, as the installer's is: it
  # loads every library the installer loads, not the few the linker would keep.
  target_link_options(start_bench PRIVATE -Wl,--no-as-needed)
  # The soak drives whole builds against the demo's service, in this process
  # and in fresh demo installers, with the tests' helpers for builds.
  target_link_libraries(soak_bench PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
  target_include_directories(soak_bench PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(soak_bench PRIVATE KESTRO_DEMO_BINARY="$<TARGET_FILE:kestro_demo>"
    KESTRO_DEMO_PORT=${KESTRO_DEMO_PORT} KESTRO_DEMO_DIR="${CMAKE_SOURCE_DIR}/demo")
  add_dependencies(soak_bench kestro_demo)
endif()
