# Run with cmake -P: the Linux build's pictures of every screen, headless at
# scale 1, into OUT/game and OUT/all (catalog mode), for the Windows build's
# screenshots to be compared with. KESTRO is that build's program.
if(NOT EXISTS "${KESTRO}")
  message(FATAL_ERROR "The Linux build's program is needed to compare screenshots with: ${KESTRO} is missing "
                      "(build the default preset first, or set KESTRO_LINUX_PROGRAM).")
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/home" "${OUT}/tmp")
foreach(mode IN ITEMS game all)
  set(flags -shots "${OUT}/${mode}")
  if(mode STREQUAL "all")
    list(PREPEND flags -all)
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env SDL_VIDEODRIVER=offscreen KESTRO_SCALE=1 "HOME=${OUT}/home"
            "XDG_CONFIG_HOME=${OUT}/home" "TMPDIR=${OUT}/tmp" "${KESTRO}" ${flags}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KESTRO} ${flags} ended with ${status}")
  endif()
endforeach()
