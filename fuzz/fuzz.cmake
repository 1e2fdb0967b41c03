# libFuzzer targets, one per fuzz/*.cpp, on the installer's own functions. Built
# only with -DKESTRO_FUZZ=ON and clang, with the sanitizers in CMAKE_CXX_FLAGS
# (scripts/fuzz sets both), into a build folder of their own.
file(GLOB KESTRO_FUZZERS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*.cpp")
add_custom_target(fuzzers)
foreach(f ${KESTRO_FUZZERS})
  get_filename_component(n "${f}" NAME_WE)
  add_executable(fuzz_${n} "${f}")
  target_include_directories(fuzz_${n} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(fuzz_${n} PRIVATE kestro_core kestro_embed_default)
  target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${n})
endforeach()
