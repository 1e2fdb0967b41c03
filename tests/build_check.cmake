# Configures the project at SOURCE into BINARY around the manifest MANIFEST
# (with the checker CHECKER already built) and builds the default embedding's
# check: the build must fail there, naming the manifest's own path, line and
# column, once.
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja
  "-DKESTRO_MANIFEST=${MANIFEST}" "-DKESTRO_CHECKER=${CHECKER}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --target kestro_embed_default_checked
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the build went on past the broken manifest")
endif()
set(want "${MANIFEST}:6:18: error: invalid JSON: a comma before \"}\"")
string(FIND "${out}" "${want}" first)
string(FIND "${out}" "${want}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "expected once: ${want}")
endif()
file(REMOVE_RECURSE "${BINARY}")
