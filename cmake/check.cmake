# The manifest and catalog are checked before they are embedded: the build
# runs kestro_check (cmake/check) on them, and a mistake stops it with the
# file's own path, line and column. The checker runs on the build machine, so
# a cross build makes its own with the build machine's compiler.
include(ExternalProject)
option(KESTRO_STRICT "Warnings of the manifest and catalog check stop the build too" OFF)
set(KESTRO_CHECKER "" CACHE FILEPATH "A kestro_check already built for this machine; empty: build one")

if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(cmake/check)
endif()
if(KESTRO_CHECKER)
  set(_checker "${KESTRO_CHECKER}")
  set(_checker_deps "${KESTRO_CHECKER}")
elseif(CMAKE_CROSSCOMPILING)
  set(_checker "${CMAKE_BINARY_DIR}/check-host/kestro_check")
  set(_host_args -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
  if(DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
    list(APPEND _host_args "-DCMAKE_CXX_COMPILER_LAUNCHER=$ENV{CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  if(KESTRO_WERROR)
    list(APPEND _host_args -DCMAKE_CXX_FLAGS=-Werror)
  endif()
  # No toolchain file: the build machine's own compiler.
  ExternalProject_Add(kestro_check_host
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/cmake/check"
    BINARY_DIR "${CMAKE_BINARY_DIR}/check-host"
    CMAKE_ARGS ${_host_args}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_checker}")
  set(_checker_deps kestro_check_host "${_checker}")
else()
  set(_checker "$<TARGET_FILE:kestro_check>")
  set(_checker_deps kestro_check)
endif()

set(_strict "")
if(KESTRO_STRICT)
  set(_strict -strict)
endif()

# kestro_check_embedded(target manifest catalog): target, a kestro_embed
# library, is compiled only after both files pass the check.
function(kestro_check_embedded target manifest catalog)
  set(stamps "")
  foreach(kind manifest catalog)
    set(stamp "${CMAKE_BINARY_DIR}/generated/${target}.${kind}.checked")
    set(args ${_strict})
    if(kind STREQUAL "catalog")
      list(APPEND args -catalog)
    endif()
    add_custom_command(OUTPUT "${stamp}"
      COMMAND "${_checker}" ${args} "${${kind}}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS "${${kind}}" ${_checker_deps}
      COMMENT "Checking ${${kind}}" VERBATIM)
    list(APPEND stamps "${stamp}")
  endforeach()
  add_custom_target(${target}_checked DEPENDS ${stamps})
  add_dependencies(${target} ${target}_checked)
endfunction()
